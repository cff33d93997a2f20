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
(require 'seq)
(require 'subr-x)

(declare-function tramp-list-connections "tramp-cmds")
(declare-function tramp-file-name-host "tramp")
(declare-function tramp-file-name-method "tramp")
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
listen (it was stopped), the connection is closed at once.  MESSAGE
is passed on to `veilgate--accept'."
  (if (not (process-live-p veilgate--server))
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
                    :family 'local :service file :server t
                    :coding 'binary :noquery t
                    :plist (list 'veilgate-origin host)
                    :filter #'veilgate--filter
                    :sentinel #'veilgate--sentinel
                    :log #'veilgate-remote--accept)))
      (setf (alist-get host veilgate-remote--listeners nil nil #'equal) proc)
      (add-hook 'kill-emacs-hook #'veilgate-remote-stop-all)
      (add-hook 'veilgate-mode-hook #'veilgate-remote--follow-mode)
      (message "veilgate: listening for %s on %s" host file))
    file))

(defun veilgate-remote-stop (host)
  "Stop listening for HOST and delete its socket.
Connections that came in before go on until their question ends."
  (interactive
   (list (completing-read "Stop listening for host: "
                          (mapcar #'car veilgate-remote--listeners) nil t)))
  (let ((proc (cdr (assoc host veilgate-remote--listeners))))
    (setq veilgate-remote--listeners
          (seq-remove (lambda (entry) (equal (car entry) host))
                      veilgate-remote--listeners))
    (when proc
      (let ((file (process-contact proc :service)))
        (delete-process proc)
        (when (and (stringp file) (file-exists-p file))
          (delete-file file))))))

(defun veilgate-remote-stop-all ()
  "Stop listening for every remote host."
  (interactive)
  (dolist (entry veilgate-remote--listeners)
    (veilgate-remote-stop (car entry))))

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

(defun veilgate-remote--ssh-command (host &rest options)
  "Return the ssh command for HOST with OPTIONS, as a list of words."
  (when (string-prefix-p "-" host)
    (user-error "Veilgate: %S is not a host name" host))
  (append (list veilgate-remote-ssh-program) veilgate-remote-ssh-options
          options (list "--" host)))

(defun veilgate-remote--tramp-directory (host)
  "Return the root of an open remote-files connection to HOST over ssh, or nil."
  (when (and (featurep 'tramp) (fboundp 'tramp-list-connections))
    (let ((vec (seq-find (lambda (vec)
                           (and (equal (tramp-file-name-host vec) host)
                                (member (tramp-file-name-method vec)
                                        '("ssh" "sshx" "scp" "scpx"
                                          "rsync"))))
                         (tramp-list-connections))))
      (and vec (tramp-make-tramp-file-name vec "/")))))

(defun veilgate-remote--run (name command directory done)
  "Run COMMAND, a list of words, in DIRECTORY, without waiting for it.
NAME names the process.  When it ends, call DONE with its exit status,
its standard output and its standard error.  Emacs goes on meanwhile:
ssh may ask for a passphrase, and this Emacs is where it asks."
  (let* ((out (generate-new-buffer (format " *%s*" name)))
         (err (generate-new-buffer (format " *%s errors*" name)))
         (default-directory directory))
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

(defun veilgate-remote--fail (what stderr)
  "Tell the user that WHAT failed, with the last lines of STDERR."
  (display-warning
   'veilgate
   (format "%s failed%s" what
           (let ((text (string-trim stderr)))
             (if (string-empty-p text) "" (concat ":\n" text))))
   :error))

;;; Forwarding

(defun veilgate-remote--prepared-path (stdout)
  "Return the socket path the preparing command printed in STDOUT, or nil.
It is the last line, an absolute file name without blanks or colons
\(a colon would split the ssh forward in the wrong place)."
  (let ((line (car (last (split-string stdout "\n" t)))))
    (and line (string-match-p "\\`/[^[:space:]:[:cntrl:]]+\\'" line) line)))

(defun veilgate-remote--prepare (host done)
  "Run `veilgate-remote-prepare-command' on HOST; call DONE with the path.
The command goes through the open remote-files connection to HOST
when there is one, else through ssh."
  (let ((tramp (veilgate-remote--tramp-directory host)))
    (veilgate-remote--run
     (concat "veilgate-prepare-" host)
     (if tramp
         veilgate-remote-prepare-command
       (append (veilgate-remote--ssh-command host)
               (list (mapconcat #'veilgate-remote--word
                                veilgate-remote-prepare-command " "))))
     (or tramp temporary-file-directory)
     (lambda (status stdout stderr)
       (let ((path (veilgate-remote--prepared-path stdout)))
         (cond
          ((and (eql status 0) path) (funcall done path))
          ((eql status 0)
           (veilgate-remote--fail
            (format "Preparing %s printed no usable socket path (%S), so"
                    host (string-trim stdout))
            stderr))
          (t (veilgate-remote--fail (format "Preparing %s" host) stderr))))))))

(defun veilgate-remote-forward-command (host remote local)
  "Return the ssh command line that connects to HOST with the forward.
The forward takes REMOTE, the socket path on HOST, to LOCAL, the
socket of this Emacs for HOST; ssh ends when it cannot bind REMOTE."
  (mapconcat #'veilgate-remote--word
             (append (list veilgate-remote-ssh-program)
                     veilgate-remote-ssh-options
                     (list "-o" "ExitOnForwardFailure=yes"
                           "-R" (concat remote ":" local) host))
             " "))

(defun veilgate-remote--add-forward (host remote local)
  "Forward REMOTE on HOST to LOCAL through the ssh control connection.
Without a control connection, show and copy the command line that
connects with the forward."
  (veilgate-remote--run
   (concat "veilgate-check-" host)
   (veilgate-remote--ssh-command host "-O" "check")
   temporary-file-directory
   (lambda (status _stdout _stderr)
     (if (not (eql status 0))
         (let ((line (veilgate-remote-forward-command host remote local)))
           (kill-new line)
           (message "veilgate: no ssh control connection to %s; connect \
with (copied): %s" host line))
       (veilgate-remote--run
        (concat "veilgate-forward-" host)
        (veilgate-remote--ssh-command host "-O" "forward"
                                      "-R" (concat remote ":" local))
        temporary-file-directory
        (lambda (status _stdout stderr)
          (if (eql status 0)
              (message "veilgate: %s forwards %s to this Emacs" host remote)
            (veilgate-remote--fail
             (format "Adding the forward of %s to the connection to %s"
                     remote host)
             stderr))))))))

;;;###autoload
(defun veilgate-remote-forward (host)
  "Let HOST ask in this Emacs, through a forward over ssh.
Listen for HOST, run `veilgate-remote-prepare-command' there, then add
the forward to the ssh control connection to HOST when one runs, or
show the ssh command line that connects with it and copy it to the
kill ring.  Run it again after each new ssh connection to HOST."
  (interactive (list (veilgate-remote--read-host "Forward for host: ")))
  (let ((local (veilgate-remote-listen host)))
    (message "veilgate: preparing %s..." host)
    (veilgate-remote--prepare
     host (lambda (remote) (veilgate-remote--add-forward host remote local)))))

(provide 'veilgate-remote)
;;; veilgate-remote.el ends here
