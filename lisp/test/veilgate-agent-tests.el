;;; veilgate-agent-tests.el --- veilgate-check against a real agent -*- lexical-binding: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers
;; SPDX-License-Identifier: GPL-2.0-or-later

;;; Commentary:

;; Each test starts a real key agent, detached, in a private home whose
;; configuration names the program under test (VEILGATE_TEST_PROGRAM) by
;; its full path, checked before the agent starts.  The agent logs its
;; helper's lines (ipc debugging), so the program's reasons can be read
;; there.  Emacs answers a confirmation through `veilgate-confirm-style',
;; where a user would press a key.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'seq)
(require 'veilgate-check)

(defvar veilgate-agent-test--dir nil "The private directory of a test.")

(defun veilgate-agent-test--program ()
  "Return the program under test."
  (or (getenv "VEILGATE_TEST_PROGRAM") (error "VEILGATE_TEST_PROGRAM is not set")))

(defun veilgate-agent-test--run (&rest command)
  "Run COMMAND; return its output."
  (with-temp-buffer
    (apply #'call-process (car command) nil t nil (cdr command))
    (buffer-string)))

(defun veilgate-agent-test--wait (predicate &optional seconds)
  "Wait until PREDICATE is non-nil, at most SECONDS (20); return its value."
  (let ((end (+ (float-time) (or seconds 20))) value)
    (while (and (not (setq value (funcall predicate))) (< (float-time) end))
      (accept-process-output nil 0.05))
    value))

(defmacro veilgate-agent-test-with-agent (spec &rest body)
  "Run BODY with a private agent home, Emacs listening in its own TMPDIR.
SPEC is (HELPER AGENT-TMPDIR-P): the helper the agent's configuration
names (nil: none, t: the program under test), and whether the agent
gets another TMPDIR than Emacs."
  (declare (indent 1))
  `(let* ((veilgate-agent-test--dir (make-temp-file "vgagent" t))
          (dir veilgate-agent-test--dir)
          (home (expand-file-name "gnupg" dir))
          (emacs-tmp (expand-file-name "e" dir))
          (agent-tmp (if ,(nth 1 spec) (expand-file-name "a" dir) emacs-tmp))
          (helper ,(car spec))
          (process-environment (copy-sequence process-environment)))
     (unwind-protect
         (progn
           (make-directory emacs-tmp) (make-directory agent-tmp t)
           (with-file-modes #o700 (make-directory home))
           (setenv "GNUPGHOME" home)
           (setenv "XDG_STATE_HOME" (expand-file-name "state" dir))
           (setenv "HOME" dir)
           (dolist (name veilgate-check-askpass-variables) (setenv name))
           (with-temp-file (expand-file-name "gpg-agent.conf" home)
             (insert (format "log-file %s\ndebug ipc\ndebug-pinentry\n"
                             (expand-file-name "agent.log" dir)))
             (when helper
               (insert "pinentry-program "
                       (if (eq helper t) (veilgate-agent-test--program) helper)
                       "\n")))
           ;; Never an agent with a helper other than the one named.
           (should (equal (veilgate-check-agent-helper)
                          (cond ((eq helper t) (veilgate-agent-test--program))
                                (helper helper)
                                (t ""))))
           (setenv "TMPDIR" agent-tmp)
           (veilgate-agent-test--run "gpg-agent" "--daemon")
           (setenv "TMPDIR" emacs-tmp)
           (let ((veilgate-check-program (veilgate-agent-test--program))
                 (veilgate-check-askpass-program
                  (concat (veilgate-agent-test--program) "-askpass")))
             (veilgate-mode 1)
             ,@body))
       (veilgate-mode -1)
       (ignore-errors (veilgate-agent-test--run "gpgconf" "--kill" "gpg-agent"))
       (delete-directory dir t))))

(defun veilgate-agent-test--check-report ()
  "Run `veilgate-check', answer its request with OK; return the report."
  (let* ((veilgate-confirm-style (lambda (&rest _) 'ok))
         (buffer (veilgate-check)))
    (veilgate-agent-test--wait
     (lambda () (with-current-buffer buffer
                  (save-excursion
                    (goto-char (point-min))
                    (re-search-forward "a request through the agent \\(was\\|ended\\)"
                                       nil t))))
     40)
    (with-current-buffer buffer (buffer-string))))

(ert-deftest veilgate-agent-failure-reaches-log-record-and-emacs ()
  "A request the program cannot bring to Emacs: its reason in three places."
  (veilgate-agent-test-with-agent (t t)
    (let (said)
      (cl-letf (((symbol-function 'message)
                 (lambda (format &rest args)
                   (when format (push (apply #'format-message format args) said)))))
        (veilgate-agent-test--run "gpg-connect-agent"
                                  "GET_PASSPHRASE --data vgtest X X Passphrase:" "/bye")
        (let ((log (with-temp-buffer
                     (insert-file-contents (expand-file-name "agent.log" dir))
                     (buffer-string))))
          (should (string-match-p "# veilgate-emacs: cannot use the Emacs socket" log)))
        (let ((failure (car (last (veilgate-check-failures)))))
          (should failure)
          (should (equal (plist-get failure :tmpdir) agent-tmp))
          (should (string-prefix-p agent-tmp (plist-get failure :socket))))
        ;; Announced by the file watch; its events come with input, so
        ;; the wait reads events.  Once: a later look says nothing more.
        (let ((end (+ (float-time) 20)))
          (while (and (not (seq-find (lambda (m) (string-match-p "could not reach Emacs" m))
                                     said))
                      (< (float-time) end))
            (read-event nil nil 0.05)))
        (veilgate-check-announce)
        (let ((announced (seq-filter (lambda (m) (string-match-p "could not reach Emacs" m))
                                     said)))
          (should (= (length announced) 1))
          (should (string-match-p "the agent runs with another TMPDIR" (car announced)))))
      (veilgate-status)
      (should (string-match-p "Recent failures.*: 1"
                              (with-current-buffer "*veilgate status*" (buffer-string)))))))

(ert-deftest veilgate-agent-check-all-fine ()
  "A correct set-up: every step of `veilgate-check' is fine after OK."
  (veilgate-agent-test-with-agent (t nil)
    (dolist (name veilgate-check-askpass-variables)
      (setenv name veilgate-check-askpass-program))
    (cl-letf (((symbol-function 'veilgate-check--login-environment)
               (lambda () (mapcar (lambda (n) (concat n "=" veilgate-check-askpass-program))
                                  veilgate-check-askpass-variables))))
      (let ((report (veilgate-agent-test--check-report)))
        (should-not (string-match-p "to change:" report))
        (should (string-match-p "fine: +a request through the agent was asked and answered"
                                report))
        (should (string-match-p "fine: +the agent starts " report))))))

(ert-deftest veilgate-agent-check-names-each-problem ()
  "A helper elsewhere, another TMPDIR, no askpass variables: each named."
  (veilgate-agent-test-with-agent ("/bin/false" t)
    (let ((report (veilgate-agent-test--check-report)))
      (should (string-match-p "to change: the agent starts /bin/false, not " report))
      (should (string-match-p "to change: the agent runs with TMPDIR .*/a, Emacs with" report))
      (should (string-match-p "to change: SSH_ASKPASS in Emacs is not set" report))
      (should (string-match-p "to change: a request through the agent ended with" report)))))

(ert-deftest veilgate-agent-setup-from-empty ()
  "`veilgate-setup' on an empty agent configuration, then a real request."
  (veilgate-agent-test-with-agent (nil nil)
    (let ((conf (expand-file-name "gpg-agent.conf" home)))
      (cl-letf (((symbol-function 'y-or-n-p) (lambda (&rest _) t)))
        (veilgate-setup))
      (should (file-exists-p (concat conf ".veilgate-backup")))
      (should (equal (veilgate-check-agent-helper) (veilgate-agent-test--program)))
      (dolist (name veilgate-check-askpass-variables)
        (should (equal (getenv name) veilgate-check-askpass-program)))
      (let (asked)
        (let ((veilgate-confirm-style (lambda (&rest _) (setq asked t) 'ok)))
          (should (string-prefix-p
                   "OK"
                   (veilgate-agent-test--run-async
                    "gpg-connect-agent" "GET_CONFIRMATION veilgate-setup:+test" "/bye"))))
        (should asked)))))

(defun veilgate-agent-test--run-async (&rest command)
  "Run COMMAND without blocking Emacs, so that it can answer; return its output."
  (let* ((buffer (generate-new-buffer " *vgagent*"))
         (proc (make-process :name "vgagent" :buffer buffer :command command
                             :noquery t)))
    (veilgate-agent-test--wait (lambda () (not (process-live-p proc))) 40)
    (prog1 (with-current-buffer buffer (string-trim (buffer-string)))
      (kill-buffer buffer))))

(provide 'veilgate-agent-tests)
;;; veilgate-agent-tests.el ends here
