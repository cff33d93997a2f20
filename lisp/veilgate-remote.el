;;; veilgate-remote.el --- Answer veilgate questions of remote hosts over ssh -*- lexical-binding: t; no-native-compile: t -*-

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

;; With this file, the key agent, git and ssh of a host you work on over
;; ssh ask in the Emacs you sit at.  ssh forwards the socket where the
;; veilgate-emacs program looks on that host back to a socket of this
;; Emacs, one for each host, and every question that arrives there is
;; shown under a first line that Emacs writes itself, "From HOST (over
;; ssh)", which nothing the remote side sends can remove or imitate.
;;
;; Set-up: veilgate-emacs installed on the remote host, and
;;
;;     (require 'veilgate-remote)
;;
;; Then, once for each ssh connection:
;;
;;     M-x veilgate-remote-forward RET myhost RET
;;
;; It listens for myhost (`veilgate-remote-listen'), runs
;; "veilgate-emacs --prepare-forward" on myhost (through the open
;; remote-files connection to myhost when there is one, else with ssh),
;; which makes the socket directory there and removes a socket an ended
;; forward left behind, and then adds the forward to the ssh control
;; connection to myhost when one is running.  Without one, it shows the
;; ssh command line that connects with the forward and copies it to the
;; kill ring.
;;
;; Do not put the forward in the ssh configuration as a permanent
;; RemoteForward: every connection to the host would then try to bind
;; the same socket there, and either all but the first fail or, where
;; the server unlinks sockets before binding, each new connection takes
;; the socket from the one before and leaves it dead when it ends.

;;; Code:

(require 'veilgate)
(require 'cl-lib)
(require 'seq)
(require 'subr-x)

(declare-function tramp-list-connections "tramp-cmds")
(declare-function tramp-file-name-host "tramp")
(declare-function tramp-file-name-method "tramp")
(declare-function tramp-file-name-port "tramp")
(declare-function tramp-file-name-user "tramp")
(declare-function tramp-make-tramp-file-name "tramp")

;;; Options

(defcustom veilgate-remote-ssh-program "ssh"
  "The ssh program that prepares remote hosts and adds forwards."
  :type 'string
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-remote-ssh-program 'risky-local-variable t)

(defcustom veilgate-remote-ssh-options nil
  "Options given to every ssh command, before the host.
For example (\"-F\" \"~/.ssh/work-config\").  They also appear in the
ssh command line that `veilgate-remote-forward' shows."
  :type '(repeat string)
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-remote-ssh-options 'risky-local-variable t)

(defcustom veilgate-remote-prepare-command
  '("veilgate-emacs" "--prepare-forward")
  "Command run on the remote host to prepare the forward, as a list of words.
It must print the path of the socket to forward, as the
\"--prepare-forward\" mode of veilgate-emacs does.  Name the program
by its full path when it is not on the PATH of a non-interactive
login there."
  :type '(repeat string)
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-remote-prepare-command 'risky-local-variable t)

;;; Listeners

(defconst veilgate-remote--max-path 107
  "Longest socket file name a local socket address holds, in bytes.")

(defconst veilgate-remote--bounds
  '((veilgate-max-connections . 8)
    (veilgate-max-questions . 4)
    (veilgate-max-buffered . 1048576)
    (veilgate-max-requests . 256))
  "The bounds of each listener for a remote host (see `veilgate--accept').
A remote host's callers open one connection each and ask one question
at a time, a dialog's texts being at most a dozen lines of up to 64
KiB, sent together; a peer that floods Emacs meets these at once.")

(defconst veilgate-remote--pause-after-cancel 3
  "Seconds a host's next question waits after the user cancelled one.
The user has the time to stop a host that asks again and again.")

(defconst veilgate-remote--stop-key "C-c C-k"
  "The key that stops the host of the remote question being asked.")

(defvar veilgate-remote--listeners nil
  "Listening processes for remote hosts, as (HOST . PROCESS), newest first.")

(defun veilgate-remote--socket-name (host)
  "Return the socket name for HOST: HOST reduced to [A-Za-z0-9.-].
Signal a `user-error' when nothing of HOST is left."
  (let ((name (replace-regexp-in-string "[^A-Za-z0-9.-]" "" host)))
    (when (member name '("" "." ".."))
      (user-error "Veilgate: host name %S has nothing usable for a socket \
name" host))
    (concat "veilgate-remote-" name)))

(defun veilgate-remote-socket-file (host)
  "Return the file name of the socket this Emacs listens on for HOST.
It lies in the directory of `veilgate-socket-file'.  Signal a
`user-error' when it is longer than a socket address holds."
  (let ((file (expand-file-name (veilgate-remote--socket-name host)
                                (file-name-directory (veilgate-socket-file)))))
    (when (> (string-bytes file) veilgate-remote--max-path)
      (user-error "Veilgate cannot listen for %s: the socket name %s is \
longer than %d bytes; use a shorter host name or TMPDIR"
                  host file veilgate-remote--max-path))
    file))

(defun veilgate-remote--shown-host (host)
  "Return HOST as it is shown: control and format characters marked.
It is marked as every one-line text is (see `veilgate--one-line')."
  (veilgate--one-line host))

(defun veilgate-remote--listener (host)
  "Return the live listener for HOST, or nil."
  (let ((proc (cdr (assoc host veilgate-remote--listeners))))
    (and (process-live-p proc) proc)))

(defun veilgate-remote--read-host (prompt)
  "Read a host name with PROMPT, offering the hosts listened for."
  (let ((host (string-trim (completing-read
                            prompt (mapcar #'car veilgate-remote--listeners)))))
    (when (string-empty-p host)
      (user-error "Veilgate: no host given"))
    host))

(defun veilgate-remote--accept (server proc message)
  "Greet PROC, a connection to SERVER, the listener for one host.
SERVER carries that host as its `veilgate-origin', which the record
of PROC keeps (see `veilgate--accept').  While veilgate does not
listen (it was stopped), the connection is closed at once.  PROC is
nil when the accept failed.  MESSAGE is passed on to `veilgate--accept'."
  (if (and proc (not (process-live-p veilgate--server)))
      (delete-process proc)
    (veilgate--accept server proc message)))

;;;###autoload
(defun veilgate-remote-listen (host)
  "Listen for the veilgate-emacs program of HOST, reached over ssh.
The socket is `veilgate-remote-socket-file' for HOST, in the same
directory, under the same checks, as the main one; veilgate is
started when it does not listen yet.  Every question that comes
through this socket is shown under the line \"From HOST (over
ssh)\".  Return the socket's file name."
  (interactive (list (veilgate-remote--read-host "Listen for host: ")))
  (let ((file (veilgate-remote-socket-file host))
        (proc (veilgate-remote--listener host)))
    (if proc
        (message "veilgate: already listening for %s on %s" host file)
      (pcase-dolist (`(,other . ,listener) veilgate-remote--listeners)
        (when (and (process-live-p listener)
                   (equal (process-contact listener :service) file))
          (user-error "Veilgate cannot listen for %s: %s already takes %s"
                      host other file)))
      (unless (process-live-p veilgate--server)
        (veilgate-start))
      (veilgate--ensure-directory (directory-file-name
                                   (file-name-directory file)))
      (veilgate--clear-socket file)
      (setq proc (with-file-modes #o700
                   (make-network-process
                    :name (concat "veilgate-remote-" host)
                    :family 'local :service file
                    :server veilgate--listen-queue
                    :coding 'binary :noquery t
                    :plist (append
                            (list 'veilgate-origin
                                  (veilgate-remote--shown-host host))
                            (apply #'append
                                   (mapcar (lambda (bound)
                                             (list (car bound) (cdr bound)))
                                           veilgate-remote--bounds)))
                    :filter #'veilgate--filter
                    :sentinel #'veilgate--sentinel
                    :log #'veilgate-remote--accept)))
      (setf (alist-get host veilgate-remote--listeners nil nil #'equal) proc)
      (veilgate-remote--install)
      (message "veilgate: listening for %s on %s" host
               (veilgate-remote--shown-host file)))
    file))

(defun veilgate-remote--install ()
  "Install what the listeners for remote hosts need while they listen."
  (add-hook 'kill-emacs-hook #'veilgate-remote-stop-all)
  (add-hook 'veilgate-mode-hook #'veilgate-remote--follow-mode)
  (add-hook 'veilgate-cancel-functions #'veilgate-remote--note-cancel)
  (add-hook 'veilgate-hold-functions #'veilgate-remote--held)
  (add-to-list 'emulation-mode-map-alists 'veilgate-remote--key-alist)
  (setq veilgate-origin-hint
        (format "; %s stops this host" veilgate-remote--stop-key)))

(defun veilgate-remote--uninstall ()
  "Remove what `veilgate-remote--install' installed."
  (remove-hook 'kill-emacs-hook #'veilgate-remote-stop-all)
  (remove-hook 'veilgate-mode-hook #'veilgate-remote--follow-mode)
  (remove-hook 'veilgate-cancel-functions #'veilgate-remote--note-cancel)
  (remove-hook 'veilgate-hold-functions #'veilgate-remote--held)
  (setq emulation-mode-map-alists
        (delq 'veilgate-remote--key-alist emulation-mode-map-alists))
  (setq veilgate-origin-hint nil))

(defun veilgate-remote-stop (host)
  "Stop HOST: stop listening for it, close its connections, delete its socket.
Its questions, waiting or being asked, are withdrawn at once."
  (interactive
   (list (completing-read "Stop host: "
                          (mapcar #'car veilgate-remote--listeners) nil t)))
  (let ((proc (cdr (assoc host veilgate-remote--listeners))))
    (setq veilgate-remote--listeners
          (seq-remove (lambda (entry) (equal (car entry) host))
                      veilgate-remote--listeners))
    (when proc
      (let ((file (process-contact proc :service)))
        (delete-process proc)
        (veilgate--close-connections (veilgate--listener-connections proc)
                                     'host-stopped)
        (when (and (stringp file) (file-exists-p file))
          (delete-file file))))
    (unless veilgate-remote--listeners
      (veilgate-remote--uninstall))))

(defun veilgate-remote-stop-all ()
  "Stop every remote host."
  (interactive)
  (dolist (entry veilgate-remote--listeners)
    (veilgate-remote-stop (car entry)))
  (veilgate-remote--uninstall))

;;; Stopping a host from its question

(defun veilgate-remote--asking-host ()
  "Return the listener of the remote question being asked, or nil."
  (let* ((question veilgate--question)
         (conn (and question (veilgate--question-connection question)))
         (listener (and conn (veilgate--connection-origin conn)
                        (veilgate--connection-listener conn))))
    (car (rassq listener veilgate-remote--listeners))))

(defun veilgate-remote-stop-asking-host ()
  "Stop the host whose question is being asked (see `veilgate-remote-stop')."
  (interactive)
  (let ((host (veilgate-remote--asking-host)))
    (when host
      (veilgate-remote-stop host)
      (message "veilgate: stopped %s" (veilgate-remote--shown-host host)))))

(defvar veilgate-remote--key-alist
  `((t . ,(let ((map (make-sparse-keymap)))
          (define-key map (kbd veilgate-remote--stop-key)
            '(menu-item "" veilgate-remote-stop-asking-host
                        :filter (lambda (command)
                                  (and (veilgate-remote--asking-host)
                                       (minibufferp)
                                       command))))
          map)))
  "The stop key, for `emulation-mode-map-alists'.
It is a key only in the minibuffer of a remote question being asked.")

(defun veilgate-remote--note-cancel (question)
  "After the user cancelled QUESTION, hold its host's next one a moment."
  (let ((listener (veilgate--connection-listener
                   (veilgate--question-connection question))))
    (when (and (processp listener) (process-get listener 'veilgate-origin))
      (process-put listener 'veilgate-remote-held-until
                   (+ (float-time) veilgate-remote--pause-after-cancel)))))

(defun veilgate-remote--held (question)
  "Return the seconds QUESTION's host is still held after a cancel, or nil."
  (let* ((listener (veilgate--connection-listener
                    (veilgate--question-connection question)))
         (until (and (processp listener)
                     (process-get listener 'veilgate-remote-held-until)))
         (left (and until (- until (float-time)))))
    (and left (> left 0) left)))

(defun veilgate-remote--follow-mode ()
  "Stop listening for remote hosts when `veilgate-mode' is turned off."
  (unless veilgate-mode
    (veilgate-remote-stop-all)))

;;; Running commands for a host

(defun veilgate-remote--word (word)
  "Return WORD as it is typed at a POSIX shell.
Plain words stay as they are; others are put in single quotes."
  (if (string-match-p "\\`[-A-Za-z0-9_./:=@%+,~]+\\'" word)
      word
    (concat "'" (replace-regexp-in-string "'" "'\\\\''" word t) "'")))

(cl-defstruct (veilgate-remote--target
               (:constructor veilgate-remote--target-make (host user port tramp))
               (:copier nil))
  "Where the commands for one host go.
HOST is the host name ssh is given, USER and PORT the account and
port, or nil for ssh's own, and TRAMP the root of the open
remote-files connection the host is prepared through, or nil."
  host user port tramp)

(defun veilgate-remote--parse (name)
  "Return (HOST USER PORT) of NAME, written [USER@]HOST[#PORT]."
  (if (string-match "\\`\\(?:\\([^@]*\\)@\\)?\\([^#]*\\)\\(?:#\\([0-9]+\\)\\)?\\'"
                    name)
      (list (match-string 2 name) (match-string 1 name) (match-string 3 name))
    (list name nil nil)))

(defun veilgate-remote--target (name)
  "Return the target of NAME, a host written [USER@]HOST[#PORT].
An open remote-files connection over ssh to that host (of that account
and port, when NAME gives them) gives the account and port it uses."
  (pcase-let* ((`(,host ,user ,port) (veilgate-remote--parse name))
               (vec (veilgate-remote--tramp-connection host user port)))
    (when (or (string-empty-p host) (string-prefix-p "-" host))
      (user-error "Veilgate: %S is not a host name"
                  (veilgate-remote--shown-host name)))
    (veilgate-remote--target-make
     host
     (or user (and vec (tramp-file-name-user vec)))
     (or port (and vec (tramp-file-name-port vec)))
     (and vec (tramp-make-tramp-file-name vec "/")))))

(defun veilgate-remote--tramp-connection (host user port)
  "Return an open remote-files connection over ssh to HOST, or nil.
USER and PORT, when non-nil, must be its account and port."
  (when (and (featurep 'tramp) (fboundp 'tramp-list-connections))
    (seq-find (lambda (vec)
                (and (equal (tramp-file-name-host vec) host)
                     (or (null user) (equal (tramp-file-name-user vec) user))
                     (or (null port) (equal (tramp-file-name-port vec) port))
                     (member (tramp-file-name-method vec)
                             '("ssh" "sshx" "scp" "scpx" "rsync"))))
              (tramp-list-connections))))

(defun veilgate-remote--options ()
  "Return `veilgate-remote-ssh-options', with a leading ~ expanded.
No shell runs ssh, and ssh does not expand ~ in its options."
  (mapcar (lambda (word)
            (if (string-match-p "\\`~[^/]*\\(?:/\\|\\'\\)" word)
                (expand-file-name word)
              word))
          veilgate-remote-ssh-options))

(defun veilgate-remote--account-options (target)
  "Return the ssh options that give TARGET's account and port."
  (append (and (veilgate-remote--target-user target)
               (list "-l" (veilgate-remote--target-user target)))
          (and (veilgate-remote--target-port target)
               (list "-p" (veilgate-remote--target-port target)))))

(defun veilgate-remote--ssh-command (target &rest options)
  "Return the ssh command for TARGET with OPTIONS, as a list of words."
  (append (list veilgate-remote-ssh-program) (veilgate-remote--options)
          (veilgate-remote--account-options target)
          options (list "--" (veilgate-remote--target-host target))))

(defun veilgate-remote--run (name command directory done)
  "Run COMMAND, a list of words, in DIRECTORY, without waiting for it.
NAME names the process.  When it ends, call DONE with its exit status,
its standard output and its standard error.  Emacs goes on meanwhile:
ssh may ask for a passphrase, and this Emacs is where it asks."
  (let* ((out (generate-new-buffer (format " *%s*" name)))
         (err (generate-new-buffer (format " *%s errors*" name)))
         (default-directory directory)
         (proc
          (make-process
           :name name :buffer out :stderr err :command command
           :connection-type 'pipe :noquery t :file-handler t
           :sentinel
           (lambda (proc _event)
             (unless (process-live-p proc)
               ;; The standard error pipe may still hold the last lines.
               (let ((err-proc (get-buffer-process err)))
                 (when err-proc
                   (while (accept-process-output err-proc 0.05))
                   (delete-process err-proc)))
               (let ((status (process-exit-status proc))
                     (stdout (with-current-buffer out (buffer-string)))
                     (stderr (with-current-buffer err (buffer-string))))
                 (kill-buffer out)
                 (kill-buffer err)
                 (funcall done status stdout stderr)))))))
    ;; The standard error pipe's own sentinel would add "Process ...
    ;; finished" to what the command wrote.
    (let ((err-proc (get-buffer-process err)))
      (when err-proc
        (set-process-sentinel err-proc #'ignore)))
    proc))

(defun veilgate-remote--fail (what stderr)
  "Tell the user that WHAT failed, with the last lines of STDERR."
  (display-warning
   'veilgate
   (format "%s failed%s" what
           (let ((text (string-trim stderr)))
             (if (string-empty-p text) "" (concat ":\n" text))))
   :error))

;;; Forwarding

(defconst veilgate-remote--login-shells
  '("bash" "dash" "ksh" "mksh" "sh" "zsh")
  "Login shells that take -l and -c.
Through them the preparing command runs in the environment the
remote user's sessions get.")

(defconst veilgate-remote--cannot-tell
  "veilgate: cannot tell which TMPDIR a login shell of this host sets"
  "What the preparing command says when the login shell is none it knows.")

(defun veilgate-remote--in-login-shell (command)
  "Return COMMAND, a list of words, run through the remote login shell.
The callers on the remote host run in sessions whose shell read the
login files (~/.profile, say), which may set TMPDIR and so the socket
path: the preparing command must see the same.  A shell other than
`veilgate-remote--login-shells' runs COMMAND as ssh does, and the
command says that it cannot tell."
  (append
   (list "sh" "-c"
         (concat "case ${SHELL##*/} in "
                 (string-join veilgate-remote--login-shells "|")
                 ") exec \"$SHELL\" -l -c 'exec \"$@\"' \"$0\" \"$@\";; esac; "
                 "echo \"" veilgate-remote--cannot-tell " (${SHELL:-no SHELL}); "
                 "the one ssh gives is used\" >&2; exec \"$@\"")
         "veilgate-prepare")
   command))

(defun veilgate-remote--prepared-path (stdout)
  "Return the socket path the preparing command printed in STDOUT, or nil.
It is the last line, an absolute file name without blanks or colons
\(a colon would split the ssh forward in the wrong place)."
  (let ((line (car (last (split-string stdout "\n" t)))))
    (and line (string-match-p "\\`/[^[:space:]:[:cntrl:]]+\\'" line) line)))

(defun veilgate-remote--forward-live-p (stderr)
  "Return non-nil when STDERR names an sshd as the listener on the socket.
That is the forward of an ssh connection, in place already."
  (string-match-p "process [0-9]+ (sshd) of user id [0-9]+ listens on it"
                  stderr))

(defun veilgate-remote--note (stderr)
  "Return what of STDERR the user is told after a success, or \"\"."
  (if (string-search veilgate-remote--cannot-tell stderr)
      (concat " (" (string-trim (car (last (split-string stderr "\n" t))))
              ")")
    ""))

(defun veilgate-remote--prepare (name target done)
  "Run `veilgate-remote-prepare-command' on TARGET, the host NAME.
Call DONE with the socket path and the note for the user.  The command
goes through the open remote-files connection to the host when there
is one, else through ssh, in a login shell there."
  (let ((tramp (veilgate-remote--target-tramp target))
        (command (veilgate-remote--in-login-shell
                  veilgate-remote-prepare-command))
        (shown (veilgate-remote--shown-host name)))
    (veilgate-remote--run
     (concat "veilgate-prepare-" name)
     (if tramp
         command
       (append (veilgate-remote--ssh-command target)
               (list (mapconcat #'veilgate-remote--word command " "))))
     (or tramp temporary-file-directory)
     (lambda (status stdout stderr)
       (let ((path (veilgate-remote--prepared-path stdout)))
         (cond
          ((and (eql status 0) path)
           (funcall done path (veilgate-remote--note stderr)))
          ((eql status 0)
           (veilgate-remote--fail
            (format "Preparing %s printed no usable socket path (%S), so"
                    shown (string-trim stdout))
            stderr))
          ((veilgate-remote--forward-live-p stderr)
           (message "veilgate: the forward of %s is live: its sshd listens \
on the socket there" shown))
          (t (veilgate-remote--fail (format "Preparing %s" shown)
                                    stderr))))))))

(defun veilgate-remote--forward-command (target remote local)
  "Return the ssh command line that connects to TARGET with the forward.
The forward takes REMOTE, the socket path on the host, to LOCAL, the
socket of this Emacs for it; ssh ends when it cannot bind REMOTE."
  (mapconcat #'veilgate-remote--word
             (append (list veilgate-remote-ssh-program)
                     (veilgate-remote--options)
                     (veilgate-remote--account-options target)
                     (list "-o" "ExitOnForwardFailure=yes"
                           "-R" (concat remote ":" local)
                           (veilgate-remote--target-host target)))
             " "))

(defun veilgate-remote-forward-command (host remote local)
  "Return the ssh command line that connects to HOST with the forward.
HOST is written [USER@]HOST[#PORT].  The forward takes REMOTE, the
socket path on HOST, to LOCAL, the socket of this Emacs for HOST; ssh
ends when it cannot bind REMOTE."
  (veilgate-remote--forward-command (veilgate-remote--target host)
                                    remote local))

(defun veilgate-remote--add-forward (name target remote local note)
  "Forward REMOTE on TARGET, the host NAME, to LOCAL.
It goes through the ssh control connection to the host; without one,
the command line that connects with the forward is shown and copied.
NOTE ends the message that says so."
  (let ((shown (veilgate-remote--shown-host name)))
    (veilgate-remote--run
     (concat "veilgate-check-" name)
     (veilgate-remote--ssh-command target "-O" "check")
     temporary-file-directory
     (lambda (status _stdout _stderr)
       (if (not (eql status 0))
           (let ((line (veilgate-remote--forward-command target remote local)))
             (kill-new line)
             (message "veilgate: no ssh control connection to %s; connect \
with (copied): %s%s" shown line note))
         (veilgate-remote--run
          (concat "veilgate-forward-" name)
          (veilgate-remote--ssh-command target "-O" "forward"
                                        "-R" (concat remote ":" local))
          temporary-file-directory
          (lambda (status _stdout stderr)
            (if (eql status 0)
                (message "veilgate: %s forwards %s to this Emacs%s"
                         shown remote note)
              (veilgate-remote--fail
               (format "Adding the forward of %s to the connection to %s"
                       remote shown)
               stderr)))))))))

;;;###autoload
(defun veilgate-remote-forward (host)
  "Let HOST ask in this Emacs, through a forward over ssh.
HOST is written [USER@]HOST[#PORT]; an open remote-files connection
to it gives the account and port when HOST does not.  Listen for
HOST, run `veilgate-remote-prepare-command' there, then add the
forward to the ssh control connection to HOST when one runs, or show
the ssh command line that connects with it and copy it to the kill
ring.  Run it again after each new ssh connection to HOST; on a
forward that is live, it says so."
  (interactive (list (veilgate-remote--read-host "Forward for host: ")))
  (let ((target (veilgate-remote--target host))
        (local (veilgate-remote-listen host)))
    (message "veilgate: preparing %s..." (veilgate-remote--shown-host host))
    (veilgate-remote--prepare
     host target
     (lambda (remote note)
       (veilgate-remote--add-forward host target remote local note)))))

(provide 'veilgate-remote)
;;; veilgate-remote.el ends here
