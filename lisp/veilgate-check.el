;;; veilgate-check.el --- Find what keeps veilgate dialogs from Emacs -*- lexical-binding: t; no-native-compile: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers

;; Author: The veilgate-emacs developers
;; Maintainer: The veilgate-emacs developers
;; Keywords: comm, processes
;; URL: https://veilgate-emacs.org/
;; SPDX-License-Identifier: GPL-2.0-or-later

;; This file is not part of GNU Emacs.

;; This program is free software; you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation; either version 2 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; The veilgate-emacs program runs as a child of a key agent, which
;; throws its standard error away.  The program therefore also keeps a
;; failure record, one line per failed dialog, in
;; "$XDG_STATE_HOME/veilgate-emacs/failures".  This file reads it:
;;
;; - while `veilgate-mode' is on, a new failure is announced once in
;;   the echo area (through a file watch where Emacs has one, else at
;;   the next dialog), and `veilgate-status' lists the recent ones;
;; - M-x veilgate-check walks the whole chain (where Emacs listens, the
;;   agent's helper, a real request through the agent, the askpass
;;   variables, the program's configuration file, the record) and says
;;   for each step whether it is fine or what to change;
;; - M-x veilgate-setup offers, one confirmed step at a time, to make
;;   the agent start the program and to set the askpass variables for
;;   the programs Emacs starts.
;;
;;     (require 'veilgate-check)
;;     (veilgate-mode 1)
;;
;; Nothing about a particular agent is built in.  The steps that ask
;; the agent run the commands and read the file named by the options
;; `veilgate-check-agent-helper-command' (prints the helper the agent
;; is configured to start), `veilgate-check-agent-configuration-file'
;; and `veilgate-check-agent-helper-option' (the file and the word of
;; its helper line, which veilgate-setup edits),
;; `veilgate-check-agent-reload-command',
;; `veilgate-check-agent-pid-command' (for the agent's TMPDIR) and
;; `veilgate-check-agent-request-command' (one confirmation request,
;; %s standing for its text, exit status 0 for OK).  A step whose
;; option is nil is reported as not checked.

;;; Code:

(require 'veilgate)
(require 'subr-x)

(declare-function file-notify-add-watch "filenotify")
(declare-function file-notify-rm-watch "filenotify")
(defvar file-notify--library)

;;; Options

(defcustom veilgate-check-program
  (or (executable-find "veilgate-emacs") "/usr/bin/veilgate-emacs")
  "The veilgate-emacs program the agent should start."
  :type 'file
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-program 'risky-local-variable t)

(defcustom veilgate-check-askpass-program
  (expand-file-name "veilgate-emacs-askpass"
                    (file-name-directory veilgate-check-program))
  "The askpass name of the program, for the askpass variables."
  :type 'file
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-askpass-program 'risky-local-variable t)

(defcustom veilgate-check-askpass-variables
  '("SSH_ASKPASS" "SUDO_ASKPASS" "GIT_ASKPASS")
  "Environment variables that should name the askpass program."
  :type '(repeat string)
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))

(defcustom veilgate-check-agent-helper-command nil
  "A command that prints the helper program the agent is told to start.
A list of strings, the program and its arguments, as for
`make-process'.  Its output, trimmed, is the helper's file name;
no output means that the agent names none.  When nil, the helper
is read from `veilgate-check-agent-configuration-file', if that
and `veilgate-check-agent-helper-option' are set."
  :type '(choice (const :tag "Not set" nil) (repeat string))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-agent-helper-command 'risky-local-variable t)

(defcustom veilgate-check-agent-configuration-file nil
  "The agent's configuration file, which `veilgate-setup' edits.
The line that names the helper begins with
`veilgate-check-agent-helper-option'."
  :type '(choice (const :tag "Not set" nil) file)
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-agent-configuration-file 'risky-local-variable t)

(defcustom veilgate-check-agent-helper-option nil
  "The word that begins the line naming the helper in the agent's file.
The line is this word, blanks and the helper's file name; the
file is `veilgate-check-agent-configuration-file'."
  :type '(choice (const :tag "Not set" nil) string)
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))

(defcustom veilgate-check-agent-reload-command nil
  "A command that makes the agent read its configuration file again.
A list of strings, the program and its arguments; `veilgate-setup'
runs it after changing the file."
  :type '(choice (const :tag "Not set" nil) (repeat string))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-agent-reload-command 'risky-local-variable t)

(defcustom veilgate-check-agent-pid-command nil
  "A command that prints the process id of the running agent.
A list of strings, the program and its arguments.  The first
number in its output counts.  `veilgate-check' reads that
process's environment, to compare its TMPDIR with this Emacs's."
  :type '(choice (const :tag "Not set" nil) (repeat string))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-agent-pid-command 'risky-local-variable t)

(defcustom veilgate-check-agent-request-command nil
  "A command that sends the agent one confirmation request.
A list of strings, the program and its arguments; in each, %s
stands for the text to confirm.  Exit status 0 means that the
request was confirmed; otherwise its output says what happened.
`veilgate-check' runs it without waiting, so that Emacs can ask."
  :type '(choice (const :tag "Not set" nil) (repeat string))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-check-agent-request-command 'risky-local-variable t)

;;; The failure record

(defconst veilgate-check--state-home-variable "XDG_STATE_HOME"
  "Environment variable that names the state directory when absolute.")

(defconst veilgate-check--state-home-fallback ".local/state"
  "State directory below HOME when the variable does not name one.")

(defconst veilgate-check--record-name "veilgate-emacs/failures"
  "File name of the failure record in the state directory.")

(defconst veilgate-check--socket-reason-prefix "cannot use the Emacs socket"
  "How the reason of a failure begins when the socket could not be used.")

(defun veilgate-check--absolute-p (name)
  "Return non-nil when NAME is an absolute path to the program.
That is a path that starts with \"/\": the program expands no \"~\"."
  (and name (string-prefix-p "/" name)))

(defun veilgate-check-record-file ()
  "Return the file name of the program's failure record."
  (let ((state (getenv veilgate-check--state-home-variable)))
    (expand-file-name
     veilgate-check--record-name
     (if (veilgate-check--absolute-p state)
         state
       (expand-file-name veilgate-check--state-home-fallback (getenv "HOME"))))))

(defun veilgate-check-failures ()
  "Return the failures of the record, oldest first.
Each is a plist with :time, :title, :reason, :socket, :tmpdir and
:line (the whole line), their hidden characters shown as marks (see
`veilgate--visible').  The record is read only where the program
would write it: its directory no link, owned by the user and closed
to group and others, the record itself a regular file, no link, owned
by the user and closed to group and others.  Anything else reads as
no failures: another user could have written it."
  (let* ((file (veilgate-check-record-file))
         (private-p
          (lambda (name directory-p)
            (let ((attributes (file-attributes name 'integer))
                  (modes (file-modes name 'nofollow)))
              (and attributes modes
                   (eq (file-attribute-type attributes) directory-p)
                   (eql (file-attribute-user-id attributes) (user-uid))
                   (zerop (logand modes
                                  veilgate--private-folder-forbidden-bits)))))))
    (when (and (funcall private-p (directory-file-name
                                   (file-name-directory file))
                        t)
               (funcall private-p file nil))
      (with-temp-buffer
        (let ((coding-system-for-read 'utf-8-unix))
          (insert-file-contents file))
        (let (failures)
          (dolist (line (split-string (buffer-string) "\n" t))
            (let ((fields (mapcar #'veilgate--visible
                                  (split-string line "\t"))))
              (when (= (length fields) 5)
                (push (list :time (nth 0 fields) :title (nth 1 fields)
                            :reason (nth 2 fields) :socket (nth 3 fields)
                            :tmpdir (nth 4 fields) :line line)
                      failures))))
          (nreverse failures))))))

(defun veilgate-check--clock (failure)
  "Return the hour and minute of FAILURE, as \"12:03\"."
  (let ((time (plist-get failure :time)))
    (if (>= (length time) 16) (substring time 11 16) time)))

(defun veilgate-check-describe (failure)
  "Return a sentence on what went wrong in FAILURE, and why."
  (let ((socket (plist-get failure :socket))
        (ours (veilgate-socket-file)))
    (cond
     ((and (not (equal socket "-")) (not (equal socket ours)))
      (format "a request at %s could not reach Emacs: it looked for %s, \
Emacs listens at %s: the agent runs with another TMPDIR"
              (veilgate-check--clock failure) socket ours))
     ((string-prefix-p veilgate-check--socket-reason-prefix
                      (plist-get failure :reason))
      (format "a request at %s could not reach Emacs: %s"
              (veilgate-check--clock failure) (plist-get failure :reason)))
     (t
      (format "a request at %s failed: %s"
              (veilgate-check--clock failure) (plist-get failure :reason))))))

;;; Announcing new failures

(defvar veilgate-check--seen nil
  "The record's last line when it was last looked at.
The symbol `none' when it held none; nil when nobody looked yet.")

(defvar veilgate-check--watch nil
  "The file watch on the record's directory, or nil.")

(defun veilgate-check--new-failures ()
  "Return the failures added since the record was last looked at."
  (let* ((failures (veilgate-check-failures))
         (tail failures))
    (while (and tail (not (equal (plist-get (car tail) :line)
                                 veilgate-check--seen)))
      (setq tail (cdr tail)))
    (cond (tail (cdr tail))
          ;; The record was empty, or the seen line was dropped from
          ;; the front since: all are new.
          (veilgate-check--seen failures)
          (t nil))))

(defun veilgate-check--mark-seen ()
  "Remember the record's last line as seen (`none' for an empty record)."
  (setq veilgate-check--seen
        (or (plist-get (car (last (veilgate-check-failures))) :line) 'none)))

(defun veilgate-check-announce ()
  "Show the newest failure once in the echo area, if there is a new one."
  (let ((new (veilgate-check--new-failures)))
    (when (or new (null veilgate-check--seen))
      (veilgate-check--mark-seen))
    (when new
      (message "veilgate: %s%s" (veilgate-check-describe (car (last new)))
               (if (cdr new)
                   (format " (%d more: M-x veilgate-status)" (1- (length new)))
                 "")))))

(defun veilgate-check--notified (_event)
  "Look at the record after a change in its directory."
  (condition-case nil (veilgate-check-announce) (error nil)))

(defun veilgate-check--watch-start ()
  "Watch the record's directory where Emacs can watch files."
  (veilgate-check--watch-stop)
  (veilgate-check--mark-seen)
  (let ((dir (file-name-directory (veilgate-check-record-file))))
    (when (and (require 'filenotify nil t) file-notify--library)
      (condition-case nil
          (progn
            ;; Only the record's own directory is made, as the program
            ;; makes it; a state home that is missing stays missing.
            (unless (file-directory-p dir)
              (with-file-modes #o700 (make-directory dir)))
            (setq veilgate-check--watch
                  (file-notify-add-watch dir '(change)
                                         #'veilgate-check--notified)))
        (error nil)))))

(defun veilgate-check--watch-stop ()
  "Stop watching the record."
  (when veilgate-check--watch
    (ignore-errors (file-notify-rm-watch veilgate-check--watch))
    (setq veilgate-check--watch nil)))

(defun veilgate-check--mode-changed ()
  "Watch the record while `veilgate-mode' is on."
  (if veilgate-mode (veilgate-check--watch-start) (veilgate-check--watch-stop)))

(defun veilgate-check--status ()
  "Print the recent failures for `veilgate-status'."
  (let ((failures (last (veilgate-check-failures) 5)))
    (princ (format "\nRecent failures (%s): %s\n" (veilgate-check-record-file)
                   (if failures (length failures) "none")))
    (dolist (failure (reverse failures))
      (princ (format "  %s  %s: %s\n    (looked for %s, TMPDIR %s)\n"
                     (plist-get failure :time) (plist-get failure :title)
                     (plist-get failure :reason) (plist-get failure :socket)
                     (plist-get failure :tmpdir))))))

(add-hook 'veilgate-mode-hook #'veilgate-check--mode-changed)
(add-hook 'veilgate-before-dialog-hook #'veilgate-check-announce)
(add-hook 'veilgate-status-functions #'veilgate-check--status)
(when veilgate-mode (veilgate-check--watch-start))

;;; The agent

(defun veilgate-check--run (program &rest args)
  "Run PROGRAM with ARGS; return (STATUS . OUTPUT), or nil if it is missing."
  (when (executable-find program)
    (with-temp-buffer
      (let ((status (apply #'call-process program nil (list t nil) nil args)))
        (cons status (buffer-string))))))

(defun veilgate-check--command-text (command)
  "Return COMMAND, a list of strings, as a line for a shell."
  (mapconcat #'shell-quote-argument command " "))

(defun veilgate-check--helper-line-regexp ()
  "Return the regexp of a line that names the helper; group 1 is the file."
  (concat "^[ \t]*" (regexp-quote veilgate-check-agent-helper-option)
          "[ \t]+\\(.*?\\)[ \t]*$"))

(defun veilgate-check--helper-in-file (file)
  "Return the helper FILE names, \"\" for none; the last line counts."
  (let ((helper ""))
    (when (file-readable-p file)
      (with-temp-buffer
        (insert-file-contents file)
        (goto-char (point-min))
        (while (re-search-forward (veilgate-check--helper-line-regexp) nil t)
          (setq helper (string-trim (match-string 1) "\"" "\"")))))
    helper))

(defun veilgate-check--file-settings-p ()
  "Return non-nil when the agent's file and its helper option are set."
  (and veilgate-check-agent-configuration-file
       veilgate-check-agent-helper-option
       (not (string-empty-p veilgate-check-agent-helper-option))))

(defun veilgate-check-agent-helper ()
  "Return the agent's configured helper program, \"\" for none, or nil.
`veilgate-check-agent-helper-command' is asked; without it the
agent's configuration file is read.  nil means that neither is
set, or that the command failed."
  (cond
   (veilgate-check-agent-helper-command
    (let ((run (apply #'veilgate-check--run veilgate-check-agent-helper-command)))
      (when (and run (eq (car run) 0))
        (string-trim (string-trim (cdr run)) "\"" "\""))))
   ((veilgate-check--file-settings-p)
    (veilgate-check--helper-in-file veilgate-check-agent-configuration-file))))

(defun veilgate-check--agent-pid ()
  "Return the agent's process id, as a string, or nil."
  (let ((run (apply #'veilgate-check--run veilgate-check-agent-pid-command)))
    (when (and run (eq (car run) 0)
               (string-match "\\b\\([0-9]+\\)\\b" (cdr run)))
      (match-string 1 (cdr run)))))

(defun veilgate-check--agent-environment ()
  "Return the agent process's environment as a list, or nil."
  (let ((pid (veilgate-check--agent-pid)))
    (when pid
      (let ((file (format "/proc/%s/environ" pid)))
        (when (file-readable-p file)
          (with-temp-buffer
            (let ((coding-system-for-read 'binary))
              (insert-file-contents-literally file))
            (split-string (buffer-string) "\0" t)))))))

(defun veilgate-check--same-file-p (a b)
  "Return non-nil when A and B name the same existing file."
  (and a b (not (string-empty-p a)) (file-exists-p a) (file-exists-p b)
       (equal (file-truename a) (file-truename b))))

;;; veilgate-check

(defun veilgate-check--step (fine what)
  "Print one step: WHAT, marked fine when FINE is non-nil."
  (princ (format "%s %s\n" (if fine "fine:     " "to change:") what))
  fine)

(defun veilgate-check--unchecked (variable what)
  "Print a step left out because VARIABLE is nil; WHAT it should hold."
  (princ (format "not checked: set %s to %s\n" variable what))
  nil)

(defun veilgate-check--login-environment ()
  "Return the environment of a login shell, as a list, or nil."
  (let ((shell (or (getenv "SHELL") "/bin/sh")))
    (let ((run (veilgate-check--run shell "-l" "-c" "env")))
      (and run (eq (car run) 0) (split-string (cdr run) "\n" t)))))

(defun veilgate-check--listening ()
  "Check where Emacs listens."
  (veilgate-check--step
   (process-live-p veilgate--server)
   (if (process-live-p veilgate--server)
       (format "Emacs listens at %s" veilgate--socket)
     (format "Emacs does not listen; turn on veilgate-mode \
\(M-x veilgate-mode), and it listens at %s" (veilgate-socket-file)))))

(defun veilgate-check--reload-advice ()
  "Return how the agent is made to read its configuration again."
  (if veilgate-check-agent-reload-command
      (format "run \"%s\"" (veilgate-check--command-text
                            veilgate-check-agent-reload-command))
    "make the agent read it again"))

(defun veilgate-check--helper-advice (helper)
  "Return how to make the agent start the program instead of HELPER."
  (let ((program veilgate-check-program))
    (if (veilgate-check--file-settings-p)
        (format (if (string-empty-p helper)
                    "add the line \"%s %s\" to %s and %s (or M-x veilgate-setup)"
                  "make its line \"%s %s\" in %s and %s (or M-x veilgate-setup)")
                veilgate-check-agent-helper-option program
                veilgate-check-agent-configuration-file
                (veilgate-check--reload-advice))
      (format "configure the agent to start %s (with \
veilgate-check-agent-configuration-file and \
veilgate-check-agent-helper-option set, M-x veilgate-setup does it)"
              program))))

(defun veilgate-check--helper ()
  "Check the agent's configured helper."
  (if (not (or veilgate-check-agent-helper-command
               (veilgate-check--file-settings-p)))
      (veilgate-check--unchecked
       'veilgate-check-agent-helper-command
       "a command that prints the helper program the agent is configured \
to start (or set veilgate-check-agent-configuration-file and \
veilgate-check-agent-helper-option)")
    (let* ((helper (veilgate-check-agent-helper))
           (fine (veilgate-check--same-file-p helper veilgate-check-program)))
      (veilgate-check--step
       fine
       (cond
        ((null helper)
         (format "\"%s\" failed, so the agent's helper is not known"
                 (veilgate-check--command-text
                  veilgate-check-agent-helper-command)))
        (fine (format "the agent starts %s" helper))
        ((string-empty-p helper)
         (format "the agent names no helper: %s"
                 (veilgate-check--helper-advice helper)))
        (t
         (format "the agent starts %s, not %s: %s" helper
                 veilgate-check-program
                 (veilgate-check--helper-advice helper))))))))

(defun veilgate-check--agent-tmpdir ()
  "Check the agent's TMPDIR against this Emacs's."
  (if (null veilgate-check-agent-pid-command)
      (veilgate-check--unchecked
       'veilgate-check-agent-pid-command
       "a command that prints the agent's process id (its TMPDIR is read \
from /proc/PID/environ)")
    (let ((env (veilgate-check--agent-environment)))
      (if (null env)
          (veilgate-check--step
           nil (format "the agent's environment cannot be read: \"%s\" \
prints no process id of a process of this user (is the agent running?)"
                       (veilgate-check--command-text
                        veilgate-check-agent-pid-command)))
        (let* ((entry (seq-find (lambda (e) (string-prefix-p "TMPDIR=" e)) env))
               (theirs (if entry (substring entry 7) nil))
               (ours (getenv "TMPDIR")))
          (veilgate-check--step
           (equal theirs ours)
           (if (equal theirs ours)
               (format "the agent and Emacs have the same TMPDIR (%s)"
                       (or ours "not set"))
             (format "the agent runs with TMPDIR %s, Emacs with %s: start the \
agent with the same TMPDIR (for a service unit, an Environment= line), or \
restart it from this environment"
                     (or theirs "not set") (or ours "not set")))))))))

(defun veilgate-check--askpass ()
  "Check the askpass variables here and in a login shell."
  (let ((login (veilgate-check--login-environment)))
    (dolist (name veilgate-check-askpass-variables)
      (let ((here (getenv name))
            (there (let ((e (seq-find (lambda (e) (string-prefix-p (concat name "=") e))
                                      login)))
                     (and e (substring e (1+ (length name)))))))
        (veilgate-check--step
         (veilgate-check--same-file-p here veilgate-check-askpass-program)
         (if (veilgate-check--same-file-p here veilgate-check-askpass-program)
             (format "%s names %s in Emacs" name here)
           (format "%s in Emacs is %s, not %s (M-x veilgate-setup sets it)"
                   name (or here "not set") veilgate-check-askpass-program)))
        (veilgate-check--step
         (veilgate-check--same-file-p there veilgate-check-askpass-program)
         (if (veilgate-check--same-file-p there veilgate-check-askpass-program)
             (format "%s names %s in a login shell" name there)
           (format "%s in a login shell is %s: add \"export %s=%s\" to the \
shell's profile" name (or there "not set") name
                   veilgate-check-askpass-program)))))))

(defun veilgate-check--config ()
  "Check the program's configuration file."
  (if (not (file-executable-p veilgate-check-program))
      (veilgate-check--step nil (format "%s is not an executable program"
                                        veilgate-check-program))
    ;; The version goes to stdout; the file's problems to stderr.
    (let ((err-file (make-temp-file "veilgate-check"))
          status problems)
      (unwind-protect
          (progn
            (setq status (call-process veilgate-check-program nil
                                       (list nil err-file) nil "--version"))
            (setq problems (with-temp-buffer
                             (insert-file-contents err-file)
                             (split-string (buffer-string) "\n" t))))
        (delete-file err-file))
      (if (and (eq status 0) (null problems))
          (veilgate-check--step t "the program's configuration file has no problems")
        (dolist (problem (or problems
                             (list (format "the program ended with %s" status))))
          (veilgate-check--step nil problem))))))

(defun veilgate-check--record ()
  "Check the last failures of the record."
  (let ((failures (last (veilgate-check-failures) 3)))
    (if (null failures)
        (veilgate-check--step t "the failure record holds no failures")
      (dolist (failure failures)
        (veilgate-check--step nil (concat "recorded: "
                                          (veilgate-check-describe failure)))))))

(defconst veilgate-check--request-text "veilgate-check: press OK"
  "The text of the confirmation that `veilgate-check' sends the agent.")

(defun veilgate-check--request-command (text)
  "Return `veilgate-check-agent-request-command' with %s replaced by TEXT."
  (mapcar (lambda (arg) (replace-regexp-in-string "%s" text arg t t))
          veilgate-check-agent-request-command))

(defun veilgate-check--round-trip-step (buffer status answer)
  "Print into BUFFER the step of a request that ended with STATUS, ANSWER."
  (with-current-buffer buffer
    (let ((inhibit-read-only t)
          (standard-output buffer))
      (goto-char (point-max))
      (veilgate-check--step
       (eq status 0)
       (if (eq status 0)
           "a request through the agent was asked and answered"
         (format "a request through the agent ended with status %s \
\(\"%s\"): see the steps above and the agent's log" status answer))))))

(defun veilgate-check--round-trip (buffer)
  "Send the agent a confirmation request; report into BUFFER when done."
  (let ((output (generate-new-buffer " *veilgate-check agent*")))
    (condition-case err
        (make-process
         :name "veilgate-check" :buffer output :noquery t
         :command (veilgate-check--request-command veilgate-check--request-text)
         :sentinel
         (lambda (proc _event)
           (unless (process-live-p proc)
             (let ((answer (with-current-buffer output
                             (string-trim (buffer-string)))))
               (kill-buffer output)
               (when (buffer-live-p buffer)
                 (veilgate-check--round-trip-step
                  buffer (if (eq (process-status proc) 'exit)
                             (process-exit-status proc)
                           (format "%s" (process-status proc)))
                  answer))))))
      (error
       (kill-buffer output)
       (let ((standard-output buffer))
         (veilgate-check--step nil (format "the agent cannot be asked: %s"
                                           (error-message-string err))))))))

;;;###autoload
(defun veilgate-check ()
  "Check each link from the agent to this Emacs, and say what to change.
The last step sends the agent a confirmation request; answer it with
OK.  A step about the agent whose setting is nil (see the options
`veilgate-check-agent-helper-command' and the others of that name)
is reported as not checked, with what to set.  The report is in the
buffer *veilgate check*."
  (interactive)
  (let ((buffer (get-buffer-create "*veilgate check*")))
    (with-current-buffer buffer
      (let ((inhibit-read-only t))
        (erase-buffer)
        (let ((standard-output buffer))
          (veilgate-check--listening)
          (veilgate-check--helper)
          (veilgate-check--agent-tmpdir)
          (veilgate-check--askpass)
          (veilgate-check--config)
          (veilgate-check--record)
          (if veilgate-check-agent-request-command
              (princ (format "... a request through the agent: \"%s\"\n"
                             veilgate-check--request-text))
            (veilgate-check--unchecked
             'veilgate-check-agent-request-command
             "a command that sends the agent one confirmation request, %s \
standing for its text")))))
    (display-buffer buffer)
    (when veilgate-check-agent-request-command
      (veilgate-check--round-trip buffer))
    buffer))

;;; veilgate-setup

(defun veilgate-setup--write-helper (file option program)
  "Make FILE name PROGRAM on an OPTION line; comment out the older ones."
  (with-temp-buffer
    (when (file-exists-p file) (insert-file-contents file))
    (goto-char (point-min))
    (while (re-search-forward
            (concat "^[ \t]*" (regexp-quote option) "\\([ \t]\\|$\\)") nil t)
      (beginning-of-line)
      (insert "# (veilgate-setup) ")
      (forward-line 1))
    (goto-char (point-max))
    (unless (bolp) (insert "\n"))
    (insert option " " program "\n")
    (with-file-modes #o600
      (make-directory (file-name-directory file) t)
      (write-region nil nil file nil 'silent))))

(defun veilgate-setup--reload ()
  "Make the agent read its configuration again; return what was done."
  (if (null veilgate-check-agent-reload-command)
      "the agent was not told (set veilgate-check-agent-reload-command, or \
make it read the file again)"
    (let ((run (apply #'veilgate-check--run veilgate-check-agent-reload-command)))
      (if (and run (eq (car run) 0))
          "the agent was reloaded"
        (format "\"%s\" failed, so the agent may not know yet"
                (veilgate-check--command-text
                 veilgate-check-agent-reload-command))))))

(defun veilgate-setup--agent ()
  "Offer to make the agent start `veilgate-check-program'."
  (let ((file veilgate-check-agent-configuration-file)
        (option veilgate-check-agent-helper-option)
        (program veilgate-check-program))
    (cond
     ((not (veilgate-check--file-settings-p))
      (message "veilgate-setup: the agent's helper was left as it is; to \
set it here, set veilgate-check-agent-configuration-file and \
veilgate-check-agent-helper-option"))
     ((veilgate-check--same-file-p (veilgate-check-agent-helper) program)
      (message "veilgate-setup: the agent starts %s already" program))
     ((y-or-n-p (format "Set %s in %s to %s (a backup is kept)? "
                        option file program))
      (let ((backup (concat file ".veilgate-backup")))
        (when (file-exists-p file) (copy-file file backup t t))
        (veilgate-setup--write-helper file option program)
        (message "veilgate-setup: %s now names %s and %s; to undo, %s%s"
                 file program (veilgate-setup--reload)
                 (if (file-exists-p backup)
                     (format "copy %s back over it" backup)
                   (format "delete %s" file))
                 (if veilgate-check-agent-reload-command
                     (format " and run \"%s\""
                             (veilgate-check--command-text
                              veilgate-check-agent-reload-command))
                   ""))
        t))
     (t (message "veilgate-setup: the agent's configuration was left as it is")))))

(defun veilgate-setup--askpass ()
  "Offer to set the askpass variables for programs run by Emacs."
  (let* ((program veilgate-check-askpass-program)
         (wrong (seq-remove (lambda (name)
                              (veilgate-check--same-file-p (getenv name) program))
                            veilgate-check-askpass-variables)))
    (cond
     ((null wrong)
      (message "veilgate-setup: the askpass variables name %s already" program))
     ((y-or-n-p (format "Set %s to %s for the programs Emacs starts? "
                        (string-join wrong ", ") program))
      (let ((old (mapcar (lambda (name) (cons name (getenv name))) wrong)))
        (dolist (name wrong) (setenv name program))
        (message "veilgate-setup: set %s in this Emacs (not in any file); to undo, %s"
                 (string-join wrong ", ")
                 (mapconcat (lambda (o)
                              (if (cdr o)
                                  (format "(setenv %S %S)" (car o) (cdr o))
                                (format "(setenv %S)" (car o))))
                            old " "))
        t))
     (t (message "veilgate-setup: the askpass variables were left as they are")))))

;;;###autoload
(defun veilgate-setup ()
  "Set up the agent and the askpass variables for veilgate, step by step.
Each step asks first, says what it changed and how to undo it.  The
agent's helper is set only when `veilgate-check-agent-configuration-file'
and `veilgate-check-agent-helper-option' are set."
  (interactive)
  (veilgate-setup--agent)
  (veilgate-setup--askpass)
  (unless veilgate-mode
    (when (y-or-n-p "Turn on veilgate-mode, so that Emacs listens? ")
      (veilgate-mode 1))))

(provide 'veilgate-check)
;;; veilgate-check.el ends here
