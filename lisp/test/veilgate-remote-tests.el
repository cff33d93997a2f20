;;; veilgate-remote-tests.el --- ERT tests of veilgate-remote.el -*- lexical-binding: t -*-

;;; Commentary:

;; The fixtures of veilgate-tests.el: a fresh TMPDIR, the server
;; listening, clients on real local sockets and a `read-passwd' double.
;; The forward command runs a stand-in for ssh, a shell script that
;; records its arguments; the real ssh is met by the end-to-end test.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'veilgate-remote)
(require 'veilgate-tests)

(defun veilgate-remote-test--connect (host)
  "Connect a client to the listener for HOST and read its greeting."
  (let ((veilgate-socket-name (veilgate-remote--socket-name host)))
    (veilgate-test--connect)))

(defmacro veilgate-remote-test-with-listener (host &rest body)
  "Run BODY with the server and a listener for HOST in a temporary TMPDIR."
  (declare (indent 1) (debug t))
  `(veilgate-test-with-server
     (unwind-protect
         (progn (veilgate-remote-listen ,host)
                ,@body)
       (veilgate-remote-stop-all))))

(defun veilgate-remote-test--faces (text)
  "Return the lines of TEXT, each as (LINE . FACE-AT-ITS-START)."
  (let ((start 0) lines)
    (dolist (line (split-string text "\n"))
      (push (cons line (get-text-property start 'face text)) lines)
      (setq start (+ start (length line) 1)))
    (nreverse lines)))

(defun veilgate-remote-test--origin-lines (text)
  "Return the lines of TEXT that carry the `veilgate-origin' face anywhere."
  (let ((start 0) found)
    (dolist (line (split-string text "\n"))
      (when (seq-some (lambda (i)
                        (memq 'veilgate-origin
                              (ensure-list (get-text-property i 'face text))))
                      (number-sequence start (+ start (length line) -1)))
        (push line found))
      (setq start (+ start (length line) 1)))
    (nreverse found)))

;;;; While other Lisp waits

(ert-deftest veilgate-remote-listeners-accept-while-other-lisp-waits ()
  "While Lisp waits for a process of its own, every listener accepts.
The busy-Emacs look is armed as the command loop arms it before a
command; a client connects, to the main socket or to a host's, and
Lisp waits for another process with JUST-THIS-ONE.  The connection is
accepted during the wait; the client's own output, the greeting, is
read only once the wait is over."
  (veilgate-remote-test-with-listener "myhost"
    (dolist (host '(nil "myhost"))
      (ert-info ((or host "the main socket") :prefix "Listener: ")
        (let* ((heard nil)
               (client (let ((veilgate-socket-name
                              (if host (veilgate-remote--socket-name host)
                                veilgate-socket-name)))
                         (make-network-process
                          :name "client" :family 'local
                          :service (veilgate-socket-file) :coding 'binary
                          :noquery t :filter (lambda (_p text) (push text heard)))))
               (sleeper (start-process "sleeper" nil "sleep" "10"))
               (before veilgate--connections))
          (unwind-protect
              (progn
                (run-hooks 'pre-command-hook)
                (accept-process-output sleeper 1 nil t)
                (should (= 1 (length (cl-set-difference veilgate--connections
                                                         before))))
                (should-not heard)
                (run-hooks 'post-command-hook)
                (veilgate-test--wait "the greeting" (lambda () heard))
                (should (equal heard '("OK veilgate.el ready\n"))))
            (delete-process client)
            (delete-process sleeper)))))))

;;;; Where the listener is

(ert-deftest veilgate-remote-socket-names ()
  "The host name is reduced to letters, digits, dots and dashes."
  (veilgate-test-with-tmpdir
    (let ((dir (file-name-directory (veilgate-socket-file))))
      (dolist (row '(("myhost" "veilgate-remote-myhost")
                     ("me@my_host.example.org:22"
                      "veilgate-remote-memyhost.example.org22")
                     ("ünïcode-host" "veilgate-remote-ncode-host")
                     ("../../etc" "veilgate-remote-....etc")))
        (should (equal (list (car row) (veilgate-remote-socket-file (car row)))
                       (list (car row) (concat dir (nth 1 row))))))
      (dolist (host '("" "@@" "." ".." "_/_"))
        (should (string-search "nothing usable"
                               (cadr (should-error
                                      (veilgate-remote-socket-file host)
                                      :type 'user-error)))))
      (let ((err (should-error (veilgate-remote-socket-file (make-string 200 ?h))
                               :type 'user-error)))
        (should (string-search "longer than 107 bytes" (cadr err)))))))

(ert-deftest veilgate-remote-listen-uses-the-safe-directory ()
  "The listener lies beside the main socket, under the same checks."
  (veilgate-test-with-server
    (let* ((dir (directory-file-name
                 (file-name-directory (veilgate-socket-file))))
           (file (veilgate-remote-socket-file "myhost")))
      (unwind-protect
          (progn
            ;; A stale socket is replaced.
            (delete-process (make-network-process
                             :name "veilgate-test-stale" :family 'local
                             :service file :server t :noquery t))
            (should (equal (veilgate-remote-listen "myhost") file))
            ;; The connection that arrives there carries the host.
            (should (string-prefix-p
                     "OK" (process-get (veilgate-remote-test--connect "myhost")
                                       'greeting)))
            (should (equal (mapcar (lambda (proc)
                                     (process-get proc 'veilgate-origin))
                                   veilgate--connections)
                           '("myhost")))
            ;; Two hosts that reduce to one name cannot share it.
            (should (string-search "already takes"
                                   (cadr (should-error
                                          (veilgate-remote-listen "my_host")
                                          :type 'user-error))))
            (veilgate-remote-stop "myhost")
            (should-not (file-exists-p file))
            ;; An unsafe directory is refused before anything listens.
            (set-file-modes dir #o755)
            (should (string-search "group or others"
                                   (cadr (should-error
                                          (veilgate-remote-listen "myhost")
                                          :type 'user-error))))
            (should-not (file-exists-p file)))
        (set-file-modes dir #o700)
        (veilgate-remote-stop-all)))))

;;;; The origin line

(ert-deftest veilgate-remote-question-starts-with-its-host ()
  "A remote question's first line is Emacs's own; a local one has none.
The remote title imitates the line, and a local title does too: only
the line Emacs writes, always first, carries the `veilgate-origin' face."
  (veilgate-remote-test-with-listener "myhost"
    (let ((remote (veilgate-remote-test--connect "myhost"))
          (local (veilgate-test--connect))
          (spoof "From otherhost (over ssh)"))
      (dolist (client (list remote local))
        (dolist (line (list (concat "SETTITLE " spoof)
                            "SETDESC From myhost (over ssh)"
                            "SETPROMPT Passphrase:"))
          (should (equal (veilgate-test--request client line) "OK\n"))))
      (setq veilgate-test--answers '("one" "two"))
      (should (equal (veilgate-test--request remote "GETPIN") "D one\nOK\n"))
      (should (equal (veilgate-test--request local "GETPIN") "D two\nOK\n"))
      (pcase-let ((`(,local-prompt ,remote-prompt) veilgate-test--prompts))
        (should (equal (seq-take (veilgate-remote-test--faces remote-prompt) 3)
                       `(("From myhost (over ssh)" . veilgate-origin)
                         (,spoof . bold)
                         ("From myhost (over ssh)" . nil))))
        (should (equal (veilgate-remote-test--origin-lines remote-prompt)
                       '("From myhost (over ssh)")))
        (should (equal (car (veilgate-remote-test--faces local-prompt))
                       (cons spoof 'bold)))
        (should-not (veilgate-remote-test--origin-lines local-prompt))))))

(ert-deftest veilgate-remote-confirmation-starts-with-its-host ()
  "Confirmations from a remote host carry the line too."
  (veilgate-remote-test-with-listener "myhost"
    (let* ((remote (veilgate-remote-test--connect "myhost"))
           asked
           (veilgate-confirm-style (lambda (text &rest _) (setq asked text) 'ok)))
      (veilgate-test--request remote "SETDESC Allow this key?")
      (should (equal (veilgate-test--request remote "CONFIRM") "OK\n"))
      (should (equal (car (veilgate-remote-test--faces asked))
                     '("From myhost (over ssh)" . veilgate-origin))))))

;;;; Status and stopping

(ert-deftest veilgate-remote-status-names-listeners-and-origins ()
  "The status lists each listener and the host each question came from."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-no-frame-action 'wait)
          (remote (veilgate-remote-test--connect "myhost")))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (process-send-string remote "SETTITLE Signing key\nGETPIN\n")
        (veilgate-test--wait "the dialog to wait"
                             (lambda () (= 1 (length veilgate--queue))))
        (veilgate-status)
        (with-current-buffer "*veilgate status*"
          (let ((text (buffer-string)))
            (should (string-search
                     (concat "Listening for myhost on "
                             (veilgate-remote-socket-file "myhost"))
                     text))
            (should (string-search
                     "passphrase for \"Signing key\" from myhost (over ssh)"
                     text))))))))

(ert-deftest veilgate-remote-listeners-end-with-veilgate ()
  "Stopped veilgate takes no remote question; the mode takes the listeners."
  (veilgate-remote-test-with-listener "myhost"
    (let ((file (veilgate-remote-socket-file "myhost")))
      (veilgate-stop)
      (let* ((veilgate-socket-name (veilgate-remote--socket-name "myhost"))
             (client (make-network-process
                      :name "veilgate-test-late" :family 'local
                      :service file :coding 'binary :noquery t
                      :filter #'ignore :sentinel #'ignore)))
        (veilgate-test--wait "the connection to be closed"
                             (lambda () (not (process-live-p client)))))
      (should-not veilgate--connections)
      (veilgate-mode 1)
      (veilgate-mode -1)
      (should-not (file-exists-p file))
      (should-not (veilgate-remote--listener "myhost")))))

;;;; The forward command

(defun veilgate-remote-test--fake-ssh (dir control)
  "Write a stand-in for ssh into DIR and return its file name.
It records its arguments, one line per call, in DIR/calls.  Run with
\"-O check\", it succeeds when CONTROL is non-nil; with \"-O forward\",
it succeeds; otherwise it runs its last argument with sh, as ssh has
the remote shell do."
  (let ((file (expand-file-name "fake-ssh" dir)))
    (write-region
     (concat "#!/bin/sh\n"
             "printf '%s\\n' \"$*\" >> " (shell-quote-argument
                                          (expand-file-name "calls" dir))
             "\n"
             "case \"$*\" in\n"
             "  *'-O check'*) exit " (if control "0" "255") " ;;\n"
             "  *'-O forward'*) exit 0 ;;\n"
             "esac\n"
             "for last; do :; done\n"
             "exec sh -c \"$last\"\n")
     nil file)
    (set-file-modes file #o755)
    file))

(defun veilgate-remote-test--recorded (dir)
  "Return the argument lines the stand-in ssh in DIR recorded."
  (with-temp-buffer
    (insert-file-contents (expand-file-name "calls" dir))
    (split-string (buffer-string) "\n" t)))

(ert-deftest veilgate-remote-forward-adds-or-shows-the-forward ()
  "With a control connection the forward is added, else the line is copied."
  (dolist (control '(t nil))
    (veilgate-test-with-server
      (unwind-protect
          (let* ((veilgate-remote-ssh-program
                  (veilgate-remote-test--fake-ssh tmpdir control))
                 (veilgate-remote-ssh-options '("-F" "my config"))
                 (remote (expand-file-name "remote/veilgate" tmpdir))
                 (veilgate-remote-prepare-command
                  (list "sh" "-c" (format "echo removed something >&2; echo %s"
                                          remote)))
                 (local (veilgate-remote-socket-file "myhost"))
                 (kill-ring nil)
                 (said nil))
            (cl-letf (((symbol-function 'message)
                       (lambda (fmt &rest args)
                         (push (apply #'format fmt args) said))))
              (veilgate-remote-forward "myhost")
              (veilgate-test--wait "the forward to be added or shown"
                                   (lambda () (string-prefix-p
                                               (if control "veilgate: myhost forwards"
                                                 "veilgate: no ssh control")
                                               (car said)))))
            (should (veilgate-remote--listener "myhost"))
            (let ((calls (veilgate-remote-test--recorded tmpdir))
                  (line (format "%s -F 'my config' -o ExitOnForwardFailure=yes \
-R %s:%s myhost" veilgate-remote-ssh-program remote local)))
              (should (equal (seq-take calls 2)
                             (list (concat "-F my config -- myhost sh -c "
                                           "'echo removed something >&2; echo "
                                           remote "'")
                                   "-F my config -O check -- myhost")))
              (if control
                  (progn
                    (should (equal (nthcdr 2 calls)
                                   (list (format "-F my config -O forward -R %s:%s \
-- myhost" remote local))))
                    (should-not kill-ring))
                (should (= 2 (length calls)))
                (should (equal kill-ring (list line)))
                (should (string-search line (car said))))))
        (veilgate-remote-stop-all)))))

(ert-deftest veilgate-remote-forward-reports-a-failed-preparation ()
  "A preparation that fails or prints no path is reported, and nothing is forwarded."
  (dolist (row '(("echo 'cannot prepare the forward: it is a symbolic link' >&2; exit 1"
                  "it is a symbolic link")
                 ("echo 'not a path'" "printed no usable socket path")
                 ("echo /a:b/veilgate" "printed no usable socket path")))
    (veilgate-test-with-server
      (unwind-protect
          (let ((veilgate-remote-ssh-program
                 (veilgate-remote-test--fake-ssh tmpdir t))
                (veilgate-remote-prepare-command (list "sh" "-c" (car row)))
                (warned nil))
            (cl-letf (((symbol-function 'display-warning)
                       (lambda (_type text &rest _) (push text warned))))
              (veilgate-remote-forward "myhost")
              (veilgate-test--wait "the failure to be reported"
                                   (lambda () warned)))
            (should (string-search (nth 1 row) (car warned)))
            (should (= 1 (length (veilgate-remote-test--recorded tmpdir)))))
        (veilgate-remote-stop-all)))))

(provide 'veilgate-remote-tests)
;;; veilgate-remote-tests.el ends here
