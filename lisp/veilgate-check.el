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
;; %s standing for its text, printing the agent's answer).  A step
;; whose option is nil is reported as not checked.

;;; Code:

(require 'veilgate)
(require 'subr-x)
(require 'iso8601)

(declare-function custom-file "cus-edit")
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
stands for the text to confirm, percent-escaped and without a
blank, so that it stays one argument of the agent's request line.
The command's output must hold the agent's answer, a line that
begins with OK or ERR; its exit status is not trusted, as the usual
clients exit 0 after an ERR answer.  `veilgate-check' runs it
without waiting, so that Emacs can ask."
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

(defconst veilgate-check--announced-name "announced"
  "File beside the record that holds the last failure announced.
It is Emacs's own, so that a failure recorded while Emacs was not
running is announced once, at the next start, and never again.")

(defun veilgate-check--announced-file ()
  "Return the name of the file of the last failure announced."
  (expand-file-name veilgate-check--announced-name
                    (file-name-directory (veilgate-check-record-file))))

(defun veilgate-check--read-announced ()
  "Return the last failure announced in any session, or nil."
  (let ((file (veilgate-check--announced-file)))
    (when (file-readable-p file)
      (with-temp-buffer
        (let ((coding-system-for-read 'utf-8-unix))
          (insert-file-contents file))
        (let ((line (string-trim-right (buffer-string) "\n")))
          (unless (string-empty-p line) line))))))

(defun veilgate-check--write-announced (line)
  "Keep LINE as the last failure announced; nil forgets it.
The file is written whole through a file renamed over it, mode 0600;
a failure to write it only means an announcement may come again."
  (let ((file (veilgate-check--announced-file)))
    (ignore-errors
      (if (null line)
          (when (file-exists-p file) (delete-file file))
        (when (file-directory-p (file-name-directory file))
          (let ((temp (with-file-modes #o600
                        (make-temp-file (concat file ".")))))
            (condition-case nil
                (let ((coding-system-for-write 'utf-8-unix))
                  (write-region (concat line "\n") nil temp nil 'silent)
                  (rename-file temp file t))
              (error (ignore-errors (delete-file temp))))))))))

(defun veilgate-check--mark-seen ()
  "Remember the record's last line as seen (`none' for an empty record).
The line is kept beside the record only when the record was read: its
directory is then the user's own."
  (let ((last-line (plist-get (car (last (veilgate-check-failures))) :line)))
    (when (and last-line (not (equal last-line veilgate-check--seen)))
      (veilgate-check--write-announced last-line))
    (setq veilgate-check--seen (or last-line 'none))))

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

(defun veilgate-check--make-record-directory (dir)
  "Make DIR, the record's directory, as the program would make it.
That is with mode 0700, and the directories above it from the state
home itself (an absolute XDG_STATE_HOME, whose parent must exist) or
from HOME (which must exist) down."
  (let* ((state-home (getenv veilgate-check--state-home-variable))
         (base (if (veilgate-check--absolute-p state-home)
                   (file-name-directory (directory-file-name state-home))
                 (getenv "HOME"))))
    (when (and base (file-directory-p base))
      (with-file-modes #o700 (make-directory dir t)))))

(defun veilgate-check--watch-start ()
  "Watch the record's directory where Emacs can watch files.
The directory is made as the program makes it when it is missing, so
that the watch works from a fresh home.  The failures recorded since
the last one announced, in this session or before it, are announced
now, once."
  (veilgate-check--watch-stop)
  (setq veilgate-check--seen (or (veilgate-check--read-announced) 'none))
  (let ((dir (file-name-directory (veilgate-check-record-file))))
    (when (and (require 'filenotify nil t) file-notify--library)
      (condition-case nil
          (progn
            (unless (file-directory-p dir)
              (veilgate-check--make-record-directory dir))
            (setq veilgate-check--watch
                  (file-notify-add-watch dir '(change)
                                         #'veilgate-check--notified)))
        (error nil))))
  (veilgate-check-announce))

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
      (princ (format "  %s  %s: %s%s\n    (looked for %s, TMPDIR %s)\n"
                     (plist-get failure :time) (plist-get failure :title)
                     (plist-get failure :reason)
                     (if (veilgate-check--past-p failure)
                         " (past: a later question reached Emacs)"
                       "")
                     (plist-get failure :socket)
                     (plist-get failure :tmpdir))))
    (when failures
      (princ "  M-x veilgate-clear-failures forgets them.\n"))))

;;;###autoload
(defun veilgate-clear-failures ()
  "Forget the recorded failures: empty the program's failure record.
The program starts a new record at its next failure."
  (interactive)
  (let ((file (veilgate-check-record-file)))
    (cond
     ((veilgate-check-failures)
      (delete-file file)
      (veilgate-check--write-announced nil)
      (setq veilgate-check--seen 'none)
      (message "veilgate: the failure record %s is empty" file))
     ((file-exists-p file)
      (message "veilgate: %s was left alone: it holds no failures the \
program wrote" file))
     (t (message "veilgate: there is no failure record")))))

(add-hook 'veilgate-mode-hook #'veilgate-check--mode-changed)
(add-hook 'veilgate-before-dialog-hook #'veilgate-check-announce)
(add-hook 'veilgate-before-dialog-hook #'veilgate-check--note-asked)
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

(defun veilgate-check--clean-environment ()
  "Return the environment of a fresh login: who the user is, no more.
Nothing Emacs set for itself or its children is in it."
  (let ((keep '("HOME" "USER" "LOGNAME" "SHELL")))
    (append (delq nil (mapcar (lambda (name)
                                (let ((value (getenv name)))
                                  (and value (concat name "=" value))))
                              keep))
            (list "PATH=/usr/local/bin:/usr/bin:/bin" "TERM=dumb"))))

(defun veilgate-check--login-environment ()
  "Return the environment of a login shell, as a list, or nil.
The shell starts from a clean environment, as a login does, so that
what it has came from the profiles it read, not from Emacs."
  (let ((shell (or (getenv "SHELL") "/bin/sh"))
        (process-environment (veilgate-check--clean-environment)))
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
               (ours (getenv "TMPDIR"))
               (same (veilgate-check--same-socket-p theirs ours)))
          (veilgate-check--step
           (or same (veilgate-check--tmp-listener-serves-p theirs))
           (if (or same (veilgate-check--tmp-listener-serves-p theirs))
               (format "the agent's TMPDIR (%s) leads to a socket Emacs \
listens at, %s" (or theirs "not set") (veilgate-check--socket-for theirs))
             (format "the agent runs with TMPDIR %s, so the program looks for \
%s; Emacs, with TMPDIR %s, listens at %s: start the agent with the same \
TMPDIR (for a service unit, an Environment= line), or restart it from this \
environment%s"
                     (or theirs "not set") (veilgate-check--socket-for theirs)
                     (or ours "not set") (veilgate-check--socket-for ours)
                     (if theirs ""
                       "; an agent that loses TMPDIR (a setgid one) needs \
veilgate-listen-without-tmpdir set to t")))))))))

(defun veilgate-check--tmp-listener-serves-p (tmpdir)
  "Return non-nil when Emacs also listens where TMPDIR leads.
That is the second listener of `veilgate-listen-without-tmpdir', for
an agent without TMPDIR."
  (and (null tmpdir) (process-live-p veilgate--tmp-server)
       (equal veilgate--tmp-socket (veilgate-check--socket-for nil))))

(defun veilgate-check--socket-for (tmpdir)
  "Return the socket the program would use with TMPDIR (nil: not set)."
  (let ((process-environment
         (cons (if tmpdir (concat "TMPDIR=" tmpdir) "TMPDIR") process-environment)))
    (veilgate-socket-file)))

(defun veilgate-check--same-socket-p (a b)
  "Return non-nil when the TMPDIR values A and B lead to the same socket."
  (let ((socket-a (veilgate-check--socket-for a))
        (socket-b (veilgate-check--socket-for b)))
    (or (equal socket-a socket-b)
        (equal (file-truename socket-a) (file-truename socket-b)))))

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

;;; The record step

(defvar veilgate-check--last-asked nil
  "The time Emacs last began to ask a question of the program, or nil.
A failure recorded before it was answered by a later request that
reached Emacs: it is shown as past.")

(defun veilgate-check--note-asked ()
  "Remember that Emacs begins to ask a question now."
  (setq veilgate-check--last-asked (current-time)))

(defun veilgate-check--failure-time (failure)
  "Return the time FAILURE was recorded, or nil when it cannot be read."
  (ignore-errors
    (encode-time (iso8601-parse (plist-get failure :time)))))

(defun veilgate-check--past-p (failure)
  "Return non-nil when a question reached Emacs after FAILURE."
  (let ((when (veilgate-check--failure-time failure)))
    (and when veilgate-check--last-asked
         (time-less-p when veilgate-check--last-asked))))

(defun veilgate-check--past (what)
  "Print WHAT, a step about something that went wrong once and no longer does."
  (princ (format "past:       %s\n" what))
  t)

(defun veilgate-check--record (&optional fresh)
  "Check the last failures of the record.
FRESH are the failures the check's own request just caused; they
were reported with the request and are not repeated."
  (let ((failures (seq-remove (lambda (f) (member f fresh))
                              (last (veilgate-check-failures) 3))))
    (if (null failures)
        (veilgate-check--step t (if fresh
                                    "the failure record holds no older failures"
                                  "the failure record holds no failures"))
      (dolist (failure failures)
        (if (veilgate-check--past-p failure)
            (veilgate-check--past (concat "recorded, and a later question reached \
Emacs: " (veilgate-check-describe failure)))
          (veilgate-check--step nil (concat "recorded: "
                                            (veilgate-check-describe failure))))))))

;;; The request step

(defconst veilgate-check--request-argument
  "veilgate-check:%20answer%20OK%20to%20finish%20the%20check"
  "The text of the confirmation that `veilgate-check' sends the agent.
It is percent-escaped and has no blank, so that it stays one
argument of the agent's request line, which ends at a blank.")

(defun veilgate-check--request-command (text)
  "Return `veilgate-check-agent-request-command' with %s replaced by TEXT."
  (mapcar (lambda (arg) (replace-regexp-in-string "%s" text arg t t))
          veilgate-check-agent-request-command))

(defun veilgate-check--agent-answer (output)
  "Return the agent's last answer line in OUTPUT (\"OK...\" or \"ERR...\"), or nil."
  (let (answer)
    (dolist (line (split-string output "\n" t "[ \t\r]+"))
      (when (string-match-p "\\`\\(OK\\|ERR\\)\\( \\|\\'\\)" line)
        (setq answer line)))
    answer))

(defun veilgate-check--request-verdict (answer asked fresh status output)
  "Return (FINE . WHAT), the verdict on a request from what it left.
ANSWER is the agent's answer line or nil, ASKED non-nil when Emacs
began to ask a question meanwhile, FRESH the failures recorded
meanwhile, STATUS and OUTPUT those of the request command."
  (cond
   (fresh
    (cons nil (format "the request just made failed; %s"
                      (veilgate-check-describe (car (last fresh))))))
   ((and answer (string-prefix-p "OK" answer) asked)
    (cons t "a request through the agent was asked in Emacs and answered OK"))
   ((and answer (string-prefix-p "OK" answer))
    (cons nil "the agent answered OK, but Emacs was never asked: the agent \
started another helper, or answered without one"))
   ((and answer asked)
    (cons nil (format "the request reached Emacs and ended with \"%s\": \
answer it with OK to finish the check" answer)))
   (answer
    (cons nil (format "the request failed before it reached Emacs, and the \
program recorded nothing: the agent answered \"%s\" (see the agent's helper \
above, and the agent's log)" answer)))
   (t
    (cons nil (format "the request command gave no answer (status %s%s): \
see the steps above and the agent's log"
                      status (if (string-empty-p output) ""
                               (format ", output \"%s\"" output)))))))

(defun veilgate-check--request-ended (buffer status output before asked)
  "Print into BUFFER the request's step and then the record's.
STATUS and OUTPUT are the request command's; BEFORE the record's
lines before it ran; ASKED non-nil when Emacs began to ask meanwhile."
  (with-current-buffer buffer
    (let* ((inhibit-read-only t)
           (standard-output buffer)
           (fresh (seq-remove (lambda (f) (member (plist-get f :line) before))
                              (veilgate-check-failures)))
           (verdict (veilgate-check--request-verdict
                     (veilgate-check--agent-answer output) asked fresh
                     status output)))
      (goto-char (point-max))
      (forward-line -1)
      (when (looking-at-p "\\.\\.\\. ")
        (delete-region (point) (point-max)))
      (veilgate-check--step (car verdict) (cdr verdict))
      (veilgate-check--record fresh))))

(defun veilgate-check--round-trip (buffer)
  "Send the agent a confirmation request; report into BUFFER when done."
  (let* ((output (generate-new-buffer " *veilgate-check agent*"))
         (before (mapcar (lambda (f) (plist-get f :line)) (veilgate-check-failures)))
         (asked nil)
         (noticed (lambda () (setq asked t))))
    (add-hook 'veilgate-before-dialog-hook noticed)
    (condition-case err
        (make-process
         :name "veilgate-check" :buffer output :noquery t
         :command (veilgate-check--request-command veilgate-check--request-argument)
         :sentinel
         (lambda (proc _event)
           (unless (process-live-p proc)
             (remove-hook 'veilgate-before-dialog-hook noticed)
             (let ((answer (with-current-buffer output
                             (string-trim (buffer-string)))))
               (kill-buffer output)
               (when (buffer-live-p buffer)
                 (veilgate-check--request-ended
                  buffer (if (eq (process-status proc) 'exit)
                             (process-exit-status proc)
                           (format "%s" (process-status proc)))
                  answer before asked))))))
      (error
       (remove-hook 'veilgate-before-dialog-hook noticed)
       (kill-buffer output)
       (with-current-buffer buffer
         (let ((inhibit-read-only t) (standard-output buffer))
           (goto-char (point-max))
           (veilgate-check--step nil (format "the agent cannot be asked: %s"
                                             (error-message-string err)))
           (veilgate-check--record)))))))

(define-derived-mode veilgate-check-report-mode special-mode "veilgate-report"
  "Mode of the reports of `veilgate-check' and `veilgate-setup'.
The report is read-only; \\<special-mode-map>\\[quit-window] closes it.")

(defun veilgate-check--report-buffer (name)
  "Return the buffer NAME, emptied, in `veilgate-check-report-mode'."
  (let ((buffer (get-buffer-create name)))
    (with-current-buffer buffer
      (let ((inhibit-read-only t)) (erase-buffer))
      (veilgate-check-report-mode))
    buffer))

;;;###autoload
(defun veilgate-check ()
  "Check each link from the agent to this Emacs, and say what to change.
The request step sends the agent a confirmation request; answer it
with OK.  It is fine only when Emacs was asked and the agent then
answered OK; a failure the program recorded meanwhile is named.  The
recorded failures are looked at after it.  A step about the agent
whose setting is nil (see the options
`veilgate-check-agent-helper-command' and the others of that name)
is reported as not checked, with what to set.  The report is in the
buffer *veilgate check*; \\<special-mode-map>\\[quit-window] there closes it."
  (interactive)
  (let ((buffer (veilgate-check--report-buffer "*veilgate check*")))
    (with-current-buffer buffer
      (let ((inhibit-read-only t)
            (standard-output buffer))
        (veilgate-check--listening)
        (veilgate-check--helper)
        (veilgate-check--agent-tmpdir)
        (veilgate-check--askpass)
        (veilgate-check--config)
        (if veilgate-check-agent-request-command
            (princ "... a request through the agent: answer it with OK\n")
          (veilgate-check--unchecked
           'veilgate-check-agent-request-command
           "a command that sends the agent one confirmation request, %s \
standing for its text")
          (veilgate-check--record))))
    (display-buffer buffer)
    (when veilgate-check-agent-request-command
      (veilgate-check--round-trip buffer))
    buffer))

;;; veilgate-setup

(defcustom veilgate-setup-environment nil
  "Environment variables `veilgate-mode' sets for the programs Emacs starts.
An alist of (NAME . VALUE).  `veilgate-setup' offers to save the
askpass variables here, so that they last beyond the session; the
mode sets them when it is turned on and puts back the values they
had when it is turned off."
  :type '(alist :key-type string :value-type string)
  :group 'veilgate
  :package-version '(veilgate . "1.2.0"))
(put 'veilgate-setup-environment 'risky-local-variable t)

(defvar veilgate-setup--replaced nil
  "The values the variables of `veilgate-setup-environment' had before.
An alist of (NAME . VALUE), VALUE nil for a variable that was not set.")

(defun veilgate-setup--apply-environment ()
  "Set `veilgate-setup-environment' while the mode is on, undo it when off."
  (if veilgate-mode
      (dolist (entry veilgate-setup-environment)
        (unless (assoc (car entry) veilgate-setup--replaced)
          (push (cons (car entry) (getenv (car entry))) veilgate-setup--replaced))
        (setenv (car entry) (cdr entry)))
    (dolist (entry veilgate-setup--replaced)
      (when (equal (getenv (car entry))
                   (cdr (assoc (car entry) veilgate-setup-environment)))
        (setenv (car entry) (cdr entry))))
    (setq veilgate-setup--replaced nil)))

(add-hook 'veilgate-mode-hook #'veilgate-setup--apply-environment)

(defun veilgate-setup--say (fine what)
  "Print one result of `veilgate-setup': WHAT, done when FINE is non-nil."
  (princ (format "%s %s\n" (if fine "done:  " "left:  ") what))
  fine)

(defun veilgate-setup--writable-by-others-p (file)
  "Return non-nil when someone but the user or root may change FILE.
That is when FILE is owned by another user, or has a group or other
write bit."
  (let ((attrs (file-attributes file 'integer)))
    (or (null attrs)
        (not (memq (file-attribute-user-id attrs) (list 0 (user-uid))))
        (/= 0 (logand (file-modes file) #o022)))))

(defun veilgate-setup--program-problem (program)
  "Return why PROGRAM may not be the agent's helper, or nil when it may.
It must be an absolute name of an executable regular file, in a
directory that only the user or root can change, and be the
veilgate-emacs that directory holds (no link to elsewhere)."
  (let ((dir (and program (file-name-directory program))))
    (cond
     ((not (veilgate-check--absolute-p program))
      (format "%s is not an absolute file name" program))
     ((not (file-exists-p program))
      (format "%s does not exist (set veilgate-check-program to the installed \
veilgate-emacs)" program))
     ((not (file-regular-p program))
      (format "%s is not a regular file" program))
     ((not (file-executable-p program))
      (format "%s is not executable" program))
     ((veilgate-setup--writable-by-others-p dir)
      (format "%s is in %s, which others than you and root can change" program dir))
     ((veilgate-setup--writable-by-others-p (file-truename program))
      (format "%s can be changed by others than you and root" program)))))

(defun veilgate-setup--working-program-p (file)
  "Return non-nil when FILE names an executable regular file."
  (and (veilgate-check--absolute-p file) (file-regular-p file)
       (file-executable-p file)))

(defun veilgate-setup--new-text (file option program)
  "Return the text of FILE with PROGRAM on an OPTION line.
Older OPTION lines are commented out; the rest stays as it is."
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
    (buffer-string)))

(defun veilgate-setup--ensure-directory (dir)
  "Make DIR and its missing parents with mode 0700; return what was made."
  (let (made)
    (let ((d (directory-file-name dir)))
      (while (not (file-exists-p d))
        (push d made)
        (setq d (directory-file-name (file-name-directory d)))))
    (dolist (d made)
      (with-file-modes #o700 (make-directory d)))
    made))

(defun veilgate-setup--write-file (file text)
  "Write TEXT to FILE through a temporary file renamed over it.
A reader, and a full disk, see the old file whole or the new one:
the temporary file is in FILE's directory, is written and synced
first, and goes away if anything fails.  The new file keeps the old
one's mode, else 0600."
  (let* ((dir (file-name-directory file))
         (mode (if (file-exists-p file) (file-modes file) #o600))
         (temp (with-file-modes #o600
                 (make-temp-file (expand-file-name ".veilgate-setup" dir)))))
    (condition-case err
        (let ((coding-system-for-write 'utf-8-unix)
              (write-region-inhibit-fsync nil))
          (write-region text nil temp nil 'silent)
          (set-file-modes temp mode)
          (rename-file temp file t))
      (error (ignore-errors (delete-file temp))
             (signal (car err) (cdr err))))))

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

(defun veilgate-setup--agent-question (current option file program)
  "Return the question: may FILE's OPTION line name PROGRAM?
CURRENT is the helper the line names now."
  (cond
   ((string-empty-p current)
    (format "Add \"%s %s\" to %s (a backup is kept)? " option program file))
   ((veilgate-setup--working-program-p current)
    (format "The agent starts %s, a working program; replace it in %s with \
%s (a backup is kept)? " current file program))
   (t
    (format "The agent is told to start %s, which is no program; set %s in \
%s to %s (a backup is kept)? " current option file program))))

(defun veilgate-setup--agent ()
  "Offer to make the agent start `veilgate-check-program'; print the result."
  (let* ((file veilgate-check-agent-configuration-file)
         (option veilgate-check-agent-helper-option)
         (program veilgate-check-program)
         (problem (veilgate-setup--program-problem program)))
    (cond
     ((not (veilgate-check--file-settings-p))
      (veilgate-setup--say nil "the agent's helper was left as it is; to set \
it here, set veilgate-check-agent-configuration-file and \
veilgate-check-agent-helper-option"))
     (problem
      (veilgate-setup--say nil (format "the agent's helper was left as it is: %s"
                                       problem)))
     ((veilgate-check--same-file-p (veilgate-check-agent-helper) program)
      (veilgate-setup--say t (format "the agent starts %s already" program)))
     ((y-or-n-p (veilgate-setup--agent-question
                 (veilgate-check-agent-helper) option file program))
      (veilgate-setup--write-agent file option program))
     (t (veilgate-setup--say nil "the agent's configuration was left as it is")))))

(defun veilgate-setup--write-agent (file option program)
  "Make FILE's OPTION line name PROGRAM, with a backup; print the result."
  (let ((backup (concat file ".veilgate-backup"))
        (had (file-exists-p file)))
    (condition-case err
        (let ((made (veilgate-setup--ensure-directory (file-name-directory file))))
          (when made
            (veilgate-setup--say t (format "made %s (mode 0700)"
                                           (string-join made ", "))))
          (when had (copy-file file backup t t))
          (veilgate-setup--write-file file (veilgate-setup--new-text file option program))
          (veilgate-setup--say
           t (format "%s now names %s and %s; to undo, %s" file program
                     (veilgate-setup--reload)
                     (if had (format "copy %s back over it" backup)
                       (format "delete %s" file))))
          t)
      (error
       (veilgate-setup--say
        nil (format "%s could not be written (%s); it is %s%s" file
                    (error-message-string err)
                    (if had "as it was" "not made")
                    (if (and had (file-exists-p backup))
                        (format ", and a copy of it is %s" backup)
                      "")))))))

(defun veilgate-setup--askpass-wanted ()
  "Return the environment the askpass step wants, as an alist.
The askpass variables name the askpass program, and
SSH_ASKPASS_REQUIRE is \"force\", so that ssh asks through it also
where Emacs has no display (a terminal Emacs)."
  (let ((program veilgate-check-askpass-program))
    (append (mapcar (lambda (name) (cons name program))
                    veilgate-check-askpass-variables)
            (when (member "SSH_ASKPASS" veilgate-check-askpass-variables)
              (list (cons "SSH_ASKPASS_REQUIRE" "force"))))))

(defun veilgate-setup--askpass ()
  "Offer to set the askpass variables for programs run by Emacs; print it."
  (let* ((wanted (veilgate-setup--askpass-wanted))
         (wrong (seq-remove (lambda (entry)
                              (equal (getenv (car entry)) (cdr entry)))
                            wanted))
         (names (mapconcat #'car wrong ", ")))
    (cond
     ((not (file-executable-p veilgate-check-askpass-program))
      (veilgate-setup--say nil (format "the askpass variables were left as they \
are: %s is not an executable program" veilgate-check-askpass-program)))
     ((null wrong)
      (veilgate-setup--say t (format "the askpass variables name %s already"
                                     veilgate-check-askpass-program)))
     ((y-or-n-p (format "Set %s for the programs Emacs starts? "
                        (mapconcat (lambda (e) (format "%s=%s" (car e) (cdr e)))
                                   wrong " ")))
      (let ((old (mapcar (lambda (e) (cons (car e) (getenv (car e)))) wrong)))
        (dolist (entry wrong) (setenv (car entry) (cdr entry)))
        (veilgate-setup--say
         t (format "set %s in this Emacs, for this session only; to undo, %s"
                   names
                   (mapconcat (lambda (o)
                                (if (cdr o)
                                    (format "(setenv %S %S)" (car o) (cdr o))
                                  (format "(setenv %S)" (car o))))
                              old " "))))
      (veilgate-setup--save-askpass wanted))
     (t (veilgate-setup--say nil "the askpass variables were left as they are")))))

(defun veilgate-setup--save-askpass (wanted)
  "Offer to keep WANTED in `veilgate-setup-environment'; print the result."
  (require 'cus-edit)
  (cond
   ;; Emacs started without its init file (emacs -q) saves nowhere.
   ((not (custom-file t))
    (veilgate-setup--say nil "they were not saved: this Emacs read no init \
file, so it has none to save them in; they last until Emacs ends"))
   ((not (y-or-n-p "Save them in your init file, for later sessions \
\(veilgate-setup-environment)? "))
    (veilgate-setup--say nil "they were not saved: they last until Emacs ends"))
   (t
    (condition-case err
        (let ((merged (append wanted
                              (seq-remove (lambda (e) (assoc (car e) wanted))
                                          veilgate-setup-environment))))
          (customize-save-variable 'veilgate-setup-environment merged)
          (veilgate-setup--say t (format "saved in %s: veilgate-mode sets them \
when it is turned on" (custom-file t))))
      (error
       (veilgate-setup--say nil (format "they could not be saved (%s)"
                                        (error-message-string err))))))))

;;;###autoload
(defun veilgate-setup ()
  "Set up the agent and the askpass variables for veilgate, step by step.
Each step asks first, and says what it changed and how to undo it, in
the buffer *veilgate setup*, which stays until you close it
\(\\<special-mode-map>\\[quit-window]).  The agent's helper is set
only when `veilgate-check-agent-configuration-file' and
`veilgate-check-agent-helper-option' are set, and only to a
`veilgate-check-program' that is an executable file in a directory
only you or root can change."
  (interactive)
  (let ((buffer (veilgate-check--report-buffer "*veilgate setup*")))
    (display-buffer buffer)
    (with-current-buffer buffer
      (let ((inhibit-read-only t)
            (standard-output buffer))
        (veilgate-setup--agent)
        (veilgate-setup--askpass)
        (cond
         (veilgate-mode (veilgate-setup--say t "veilgate-mode is on"))
         ((y-or-n-p "Turn on veilgate-mode, so that Emacs listens? ")
          (veilgate-mode 1)
          (veilgate-setup--say t "veilgate-mode was turned on"))
         (t (veilgate-setup--say nil "veilgate-mode is off")))))
    buffer))

(provide 'veilgate-check)
;;; veilgate-check.el ends here
