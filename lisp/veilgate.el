;;; veilgate.el --- Passphrase and confirmation dialogs for veilgate -*- lexical-binding: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers

;; Author: The veilgate-emacs developers
;; Maintainer: The veilgate-emacs developers
;; Version: 1.1.1
;; Package-Requires: ((emacs "28.1"))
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

;; veilgate-emacs is a small program that a key or password agent
;; starts when it needs a passphrase or a yes/no answer from you.  It
;; draws no dialog of its own: it connects to your Emacs over a local
;; socket and lets Emacs ask.  This package is the Emacs half: it
;; listens on that socket and asks in the minibuffer, so the question
;; shows up wherever you are working, in a terminal frame, a
;; graphical frame or an emacsclient frame of a daemon.
;;
;; Set-up: put this in your init file and point your agent at the
;; veilgate-emacs program.
;;
;;     (veilgate-mode 1)
;;
;; or, with `use-package':
;;
;;     (use-package veilgate
;;       :config (veilgate-mode 1))
;;
;; The socket is "$TMPDIR/emacs<uid>/veilgate" ("/tmp" when TMPDIR is
;; not set), the place the program looks for it.  Start the program
;; with the same TMPDIR as Emacs.  `veilgate-start' and `veilgate-stop'
;; start and stop listening by hand; `veilgate-status' shows where Emacs
;; listens, the open connections, the question being asked and the
;; questions waiting.
;;
;; Where the question is asked: on the frame you typed or clicked in
;; last, raised, de-iconified and marked urgent for the window manager;
;; a graphical frame that does not have the focus also gets a desktop
;; notification (`veilgate-notify').  When you move to another frame
;; while a question is open, the question follows you and is asked
;; there afresh: a key typed in another frame, or while part of the
;; question is hidden, never answers it, and keys typed for the
;; passphrase never reach a buffer.  A daemon without any client frame
;; declines the question or keeps it until a frame appears, as
;; `veilgate-no-frame-action' says.  Questions from several programs
;; are asked one after the other, never on top of each other.  A
;; question the program gives up on (it timed out, or the agent went
;; away) is withdrawn.  A question interrupted by something else than
;; you (a new emacsclient frame, a deleted frame) is asked again; after
;; a new client frame, on that frame, which takes your keys at once.
;;
;; Passphrases are read with `read-passwd'.  TAB shows or hides what
;; you typed.  Keys typed before the question appeared are discarded,
;; so type-ahead cannot slip into the entry.  Nothing you type reaches
;; the history, the kill ring, the undo list or *Messages*; the text of
;; the entry is overwritten before the minibuffer is erased, and the
;; strings that held the passphrase are wiped once it has been sent.
;; The keys typed for the entry are removed from the record of recent
;; keys (\\[view-lossage]) on every way out: after an answer or a cancel
;; only the entry's own keys go, since the keys typed before the
;; question are put back; after a withdrawal or an interruption the
;; whole record is cleared.  Showing the entry with TAB puts it on the
;; screen, in clear, like any other text.
;;
;; A dribble file (`open-dribble-file') records every key you type,
;; passphrases included: do not keep one open while you answer.
;;
;; How confirmations are asked is up to `veilgate-confirm-style'.  A
;; key answers a confirmation only after a short pause in typing
;; (`veilgate-confirm-pause'), so that a word typed for something else
;; never answers it.  Confirmation texts are not logged to *Messages*.

;;; Code:

(require 'seq)
(require 'subr-x)

(declare-function x-window-property "xfns.c")
(declare-function x-change-window-property "xfns.c")
(declare-function x-send-client-message "xselect.c")
(declare-function notifications-notify "notifications")
(declare-function read-passwd-toggle-visibility "auth-source")

;;; Options

(defgroup veilgate nil
  "Answer passphrase and confirmation dialogs of veilgate-emacs."
  :group 'comm
  :prefix "veilgate-"
  :link '(url-link "https://veilgate-emacs.org/"))

(defcustom veilgate-socket-name "veilgate"
  "File name of the socket inside the per-user socket directory.
The program looks for \"veilgate\"; change this only to run a second,
separate listener, for example for testing.  Takes effect at the next
`veilgate-start'."
  :type 'string
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-socket-name 'risky-local-variable t)

(defcustom veilgate-confirm-style 'choices
  "How a confirmation question is asked.
`choices' offers the button labels the program sent, each with its
own key, marked in the label.  `y-or-n' asks to answer y (OK) or n
\(Cancel); a question with a third, not-OK answer is still asked with
the labels.  Either way a key answers only when it is typed in the
frame that shows the question, while the whole question is shown.

The value may also be a function, called with the question text and
the OK, Cancel and not-OK labels (the last nil when the question has
only two answers).  It returns `ok', `notok' or `cancel'; nil and a
quit (\\[keyboard-quit]) count as `cancel', and an error answers the
program with a general error."
  :type '(choice (const :tag "Choose among the button labels" choices)
                 (const :tag "Answer y or n" y-or-n)
                 (function :tag "Function"))
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-confirm-style 'risky-local-variable t)

(defcustom veilgate-confirm-pause 0.4
  "Seconds of quiet before a key may answer a confirmation.
A key answers only when this long has passed since the key before it,
counting the keys typed just before the question appeared, so that a
word typed for something else never answers the question.
Zero turns the pause off."
  :type 'number
  :package-version '(veilgate . "1.1.1"))

(defcustom veilgate-no-frame-action 'decline
  "What to do with a question when there is no frame to ask it on.
That happens in a daemon without any client frame.  `decline'
answers the program at once that there is no frame to ask on; the
program passes that on to its caller.  `wait' keeps the question
until a frame appears and asks it there, unless the program gives up
first."
  :type '(choice (const :tag "Answer that there is no frame" decline)
                 (const :tag "Wait for a frame" wait))
  :package-version '(veilgate . "1.1.1"))

(defcustom veilgate-notify t
  "Whether a question on an unfocused graphical frame sends a notification.
The notification goes through `notifications-notify' when the desktop
offers it; it says that a question waits, never what it asks."
  :type 'boolean
  :package-version '(veilgate . "1.1.1"))

(defface veilgate-key
  '((t :inherit bold :underline t))
  "Face of the key that answers a confirmation, within its label."
  :package-version '(veilgate . "1.1.1"))

;;; Server

(defconst veilgate--max-line 1000
  "Longest request line accepted, in bytes, line feed not counted.")

(defconst veilgate--max-data 1001
  "Most percent-escaped passphrase bytes the program accepts.")

(defconst veilgate--max-data-line 1000
  "Longest data line sent, in bytes, \"D \" and line feed included.")

(defconst veilgate--reply-cancelled "ERR 83886179 Operation cancelled\n"
  "Answer to a dialog that the user cancelled.")

(defconst veilgate--reply-not-confirmed "ERR 83886194 Not confirmed\n"
  "Answer to a confirmation that the user answered with not-OK.")

(defconst veilgate--reply-no-frame "ERR 83886165 No frame to ask on\n"
  "Answer to a dialog when no frame can show it.")

(defconst veilgate--reply-general-error "ERR 83886337 General error\n"
  "Answer to a dialog that failed with an error inside Emacs.")

(defconst veilgate--reply-unknown "ERR 83886355 Unknown command\n"
  "Answer to a request word that is not known.")

(defconst veilgate--reply-too-long "ERR 83886343 Line too long\n"
  "Answer to a request line longer than `veilgate--max-line'.")

(defconst veilgate--text-commands
  '(("SETTITLE" . title)
    ("SETDESC" . description)
    ("SETERROR" . error)
    ("SETPROMPT" . prompt)
    ("SETREPEAT" . repeat)
    ("SETREPEATERROR" . repeat-error)
    ("SETOK" . ok)
    ("SETCANCEL" . cancel)
    ("SETNOTOK" . notok))
  "Request words that store a text, and the key each text is kept under.")

(defvar veilgate--server nil
  "The listening process, or nil when not listening.")

(defvar veilgate--socket nil
  "File name of the socket `veilgate--server' listens on.")

(defvar veilgate--connections nil
  "Open connections from the program.")

(defvar veilgate--queue nil
  "Connections waiting for their dialog, oldest first.")

(defvar veilgate--timer nil
  "Timer that will run the queued dialogs, or nil.")

(defvar veilgate--active nil
  "Connection whose dialog is being asked, or nil.")

(defvar veilgate--frame nil
  "Frame the active dialog is shown on, or nil.")

(defvar veilgate--answered-at nil
  "Value of `num-input-keys' when the last question was answered.")

(defvar veilgate--moved nil
  "Non-nil when the question being asked moved or was interrupted.")

(defvar veilgate--asking nil
  "Non-nil within the extent in which an asked dialog may be interrupted.")

(defvar veilgate--new-frame nil
  "The newest frame and the value of `num-input-keys' when it was made.")

(defvar veilgate--stop-reason nil
  "Why the connections are being closed, when Emacs closes them.
A symbol: `mode-off' while `veilgate-mode' is turned off, `stopped'
while `veilgate-stop' runs.")

(defun veilgate-socket-file ()
  "Return the file name of the socket the program connects to.
It is the value of TMPDIR, even an empty one, or \"/tmp\" when TMPDIR
is not set, then \"/emacs\", the user id and `veilgate-socket-name'."
  (format "%s/emacs%d/%s" (or (getenv "TMPDIR") "/tmp") (user-real-uid)
          veilgate-socket-name))

(defun veilgate--ensure-directory (dir)
  "Create DIR with mode 0700 when missing, or check that it is safe.
Signal a `user-error' naming DIR and the reason when it is not a
directory, is not owned by the user, or group or others may enter it."
  (let ((attrs (file-attributes dir 'integer)))
    (unless attrs
      (with-file-modes #o700 (make-directory dir t))
      (setq attrs (file-attributes dir 'integer)))
    (let* ((type (file-attribute-type attrs))
           (uid (file-attribute-user-id attrs))
           (reason
            (cond ((stringp type) "it is a symbolic link")
                  ((not (eq type t)) "it is not a directory")
                  ((/= uid (user-uid))
                   (format "it is owned by user id %d, not by you" uid))
                  ((/= 0 (logand (file-modes dir 'nofollow) #o011))
                   (format "its mode %04o lets group or others enter it; \
make it 0700" (logand (file-modes dir 'nofollow) #o7777))))))
      (when reason
        (user-error "Veilgate cannot listen in %s: %s" dir reason)))))

(defun veilgate--socket-live-p (file)
  "Return non-nil when a process accepts connections on socket FILE."
  (condition-case nil
      (let ((probe (make-network-process :name "veilgate-probe"
                                         :family 'local :service file
                                         :coding 'binary :noquery t
                                         :filter #'ignore :sentinel #'ignore)))
        (delete-process probe)
        t)
    (file-error nil)))

(defun veilgate--clear-socket (file)
  "Remove FILE when it is a socket nobody listens on.
Signal a `user-error' when another process listens on it or it is not
a socket."
  (let ((attrs (file-attributes file)))
    (when attrs
      (unless (eq ?s (aref (file-attribute-modes attrs) 0))
        (user-error "Veilgate cannot listen on %s: it exists and is not \
a socket" file))
      (when (veilgate--socket-live-p file)
        (user-error "Veilgate cannot listen on %s: another Emacs already \
listens there" file))
      (delete-file file))))

;;;###autoload
(defun veilgate-start ()
  "Listen for the veilgate-emacs program on `veilgate-socket-file'.
Create the per-user socket directory when it is missing, replace a
socket file left behind by an earlier Emacs, and refuse when the
directory is unsafe or another Emacs already listens there."
  (interactive)
  (let ((file (veilgate-socket-file)))
    (if (and (process-live-p veilgate--server) (equal file veilgate--socket))
        (message "veilgate: already listening on %s" file)
      (veilgate--shutdown)
      (veilgate--ensure-directory (directory-file-name
                                   (file-name-directory file)))
      (veilgate--clear-socket file)
      (setq veilgate--server
            (with-file-modes #o700
              (make-network-process :name "veilgate"
                                    :family 'local :service file :server t
                                    :coding 'binary :noquery t
                                    :filter #'veilgate--filter
                                    :sentinel #'veilgate--sentinel
                                    :log #'veilgate--accept)))
      (setq veilgate--socket file)
      (add-hook 'kill-emacs-hook #'veilgate--shutdown)
      (add-hook 'server-after-make-frame-hook #'veilgate--frame-appeared)
      (add-hook 'after-make-frame-functions #'veilgate--frame-appeared)
      (add-hook 'delete-frame-functions #'veilgate--frame-deleted)
      (message "veilgate: listening on %s" file))))

(defun veilgate-stop ()
  "Stop listening, close every connection and delete the socket.
A question that is being asked is withdrawn."
  (interactive)
  (let ((veilgate--stop-reason (or veilgate--stop-reason 'stopped)))
    (veilgate--shutdown)))

(defun veilgate--shutdown ()
  "Close the server and every connection, and delete the socket.
A dialog being asked is only marked as withdrawn here; the dialog
loop ends it."
  (let ((server veilgate--server)
        (file veilgate--socket)
        (reason (or veilgate--stop-reason 'stopped)))
    (setq veilgate--server nil
          veilgate--socket nil)
    (remove-hook 'kill-emacs-hook #'veilgate--shutdown)
    (remove-hook 'server-after-make-frame-hook #'veilgate--frame-appeared)
    (remove-hook 'after-make-frame-functions #'veilgate--frame-appeared)
    (remove-hook 'delete-frame-functions #'veilgate--frame-deleted)
    (when veilgate--active
      (veilgate--withdraw veilgate--active reason))
    (when server
      (delete-process server))
    (dolist (proc veilgate--connections)
      (unless (eq proc veilgate--active)
        (veilgate--end-dialog proc))
      (delete-process proc))
    (setq veilgate--connections nil
          veilgate--queue nil)
    (when (and file (file-exists-p file))
      (delete-file file))))

(defun veilgate--accept (_server proc _message)
  "Greet PROC, a new connection to the server."
  (set-process-coding-system proc 'binary 'binary)
  (set-process-query-on-exit-flag proc nil)
  (push proc veilgate--connections)
  (veilgate--send proc "OK veilgate.el ready\n"))

(defun veilgate--send (proc text)
  "Send TEXT to PROC; a connection that went away is ignored."
  (when (process-live-p proc)
    (condition-case nil
        (process-send-string proc text)
      (error nil))))

(defun veilgate--withdraw (proc reason)
  "Record that PROC's open dialog ends without an answer, for REASON.
REASON is `closed' (the program went away), `superseded' (the program
sent another request: it gave up), `mode-off' or `stopped'.  A dialog
that is only queued is dropped at once; the one being asked is
interrupted from the command loop, never from here."
  (unless (process-get proc 'veilgate-withdrawn)
    (process-put proc 'veilgate-withdrawn reason))
  (pcase (process-get proc 'veilgate-dialog)
    ('queued
     (setq veilgate--queue (delq proc veilgate--queue))
     (veilgate--end-dialog proc)
     (message "veilgate: a dialog was withdrawn: %s"
              (veilgate--withdrawal-text reason)))
    ('asking (veilgate--poke))))

(defun veilgate--withdrawal-text (reason)
  "Return the words that explain a withdrawal for REASON."
  (pcase reason
    ('superseded "the program gave up on it")
    ('mode-off "veilgate-mode was turned off")
    ('stopped "veilgate was stopped")
    (_ "the program went away")))

(defun veilgate--sentinel (proc _event)
  "Forget PROC once it is closed; withdraw its dialog when it has one."
  (unless (process-live-p proc)
    (setq veilgate--connections (delq proc veilgate--connections))
    (process-put proc 'veilgate-lines nil)
    (when (process-get proc 'veilgate-dialog)
      (veilgate--withdraw proc (or veilgate--stop-reason 'closed)))))

(defun veilgate--filter (proc bytes)
  "Collect request lines from PROC out of BYTES and answer them.
The program sends a dialog's texts, then its question; several
requests may arrive in one read and are answered in order, the
answers to one read sent together (see `veilgate--drain').  Each is
a line ended by a line feed:

  SETTITLE, SETDESC, SETERROR, SETPROMPT, SETREPEAT, SETREPEATERROR,
  SETOK, SETCANCEL, SETNOTOK <text>   store <text> for the next dialog
  GETPIN                              ask for a passphrase
  CONFIRM                             ask for a confirmation
  NOP                                 do nothing
  BYE                                 close the connection

In <text>, line feed, carriage return and percent sign arrive as %0A,
%0D and %25.  Every request is answered with \"OK\" or an \"ERR <number>
<text>\" line; GETPIN sends \"D <data>\" lines with the escaped
passphrase before its \"OK\".  A line longer than `veilgate--max-line'
bytes is answered with an error and the rest of it is dropped.

Dialogs are only queued here and asked later from a timer.  A request
that arrives while its connection's dialog is still open means the
program gave up waiting: the dialog is withdrawn."
  (veilgate--split-lines proc bytes)
  (when (and (process-get proc 'veilgate-lines)
             (process-get proc 'veilgate-dialog))
    (veilgate--withdraw proc 'superseded))
  (veilgate--drain proc))

(defun veilgate--split-lines (proc bytes)
  "Append the complete lines of PROC's input BYTES to its request list.
A line that grows beyond `veilgate--max-line' bytes is queued as the
symbol `too-long' and its bytes up to the next line feed are dropped."
  (let ((data (concat (process-get proc 'veilgate-partial) bytes))
        (dropping (process-get proc 'veilgate-dropping))
        (start 0)
        items end)
    (while (setq end (string-search "\n" data start))
      (cond (dropping (setq dropping nil))
            ((> (- end start) veilgate--max-line) (push 'too-long items))
            (t (push (substring data start end) items)))
      (setq start (1+ end)))
    (let ((tail (substring data start)))
      (cond (dropping (setq tail ""))
            ((> (length tail) veilgate--max-line)
             (push 'too-long items)
             (setq tail ""
                   dropping t)))
      (process-put proc 'veilgate-partial tail)
      (process-put proc 'veilgate-dropping dropping))
    (when items
      (process-put proc 'veilgate-lines
                   (nconc (process-get proc 'veilgate-lines)
                          (nreverse items))))))

(defun veilgate--drain (proc)
  "Answer PROC's waiting requests until one of them needs a dialog.
The answers to the requests at hand leave together, in one send, so
that the program, which sends a dialog's texts in one write, wakes
once for all of them rather than once for each.  They are sent before
a dialog is queued, before BYE closes the connection, and once the
requests at hand are answered.  These answers never carry a secret:
the passphrase is sent by the dialog, not from here."
  ;; Sending the answers may run this filter again; the outer loop then
  ;; answers the new lines too, in order.
  (unless (process-get proc 'veilgate-draining)
    (process-put proc 'veilgate-draining t)
    (unwind-protect
        (let (item)
          (while (progn
                   (while (and (process-live-p proc)
                               (not (process-get proc 'veilgate-dialog))
                               (setq item (pop (process-get
                                                proc 'veilgate-lines))))
                     (veilgate--handle proc item))
                   (veilgate--flush proc)
                   (and (process-live-p proc)
                        (not (process-get proc 'veilgate-dialog))
                        (process-get proc 'veilgate-lines)))))
      ;; After an error, what was answered before it still goes out.
      (veilgate--flush proc)
      (process-put proc 'veilgate-draining nil))))

(defun veilgate--reply (proc text)
  "Add TEXT to the answers PROC's requests at hand get in one send.
`veilgate--flush' sends them."
  (process-put proc 'veilgate-replies
               (cons text (process-get proc 'veilgate-replies))))

(defun veilgate--flush (proc)
  "Send the answers gathered for PROC in one send, in the order given."
  (let ((replies (process-get proc 'veilgate-replies)))
    (when replies
      (process-put proc 'veilgate-replies nil)
      (veilgate--send proc (apply #'concat (nreverse replies))))))

(defun veilgate--handle (proc line)
  "Answer the request LINE from PROC, or queue its dialog.
The answers are gathered with `veilgate--reply'; those gathered so far
are sent before a dialog is queued and before BYE closes."
  (if (eq line 'too-long)
      (veilgate--reply proc veilgate--reply-too-long)
    (let* ((blank (string-search " " line))
           (word (substring line 0 blank))
           (arg (if blank (substring line (1+ blank)) ""))
           (key (cdr (assoc word veilgate--text-commands))))
      (cond
       (key
        (setf (alist-get key (process-get proc 'veilgate-texts))
              (veilgate--unescape arg))
        (veilgate--reply proc "OK\n"))
       ((member word '("GETPIN" "CONFIRM"))
        ;; The answers to the texts go before the dialog is asked.
        (veilgate--flush proc)
        (process-put proc 'veilgate-kind
                     (if (equal word "GETPIN") 'passphrase 'confirm))
        (process-put proc 'veilgate-dialog 'queued)
        (process-put proc 'veilgate-withdrawn nil)
        (setq veilgate--queue (nconc veilgate--queue (list proc)))
        (veilgate--schedule))
       ((equal word "NOP")
        (veilgate--reply proc "OK\n"))
       ((equal word "BYE")
        (veilgate--reply proc "OK\n")
        (veilgate--flush proc)
        (delete-process proc))
       (t
        (veilgate--reply proc veilgate--reply-unknown))))))

(defun veilgate--unescape (arg)
  "Return the bytes of ARG with each %XX replaced by the byte it names."
  (let ((i 0) (n (length arg)) bytes)
    (while (< i n)
      (let ((c (aref arg i)))
        (if (and (= c ?%) (< (+ i 2) n)
                 (string-match-p "\\`[[:xdigit:]][[:xdigit:]]"
                                 (substring arg (1+ i) (+ i 3))))
            (progn (push (string-to-number (substring arg (1+ i) (+ i 3)) 16)
                         bytes)
                   (setq i (+ i 3)))
          (push c bytes)
          (setq i (1+ i)))))
    (apply #'unibyte-string (nreverse bytes))))

;;; The dialog loop

(defun veilgate--schedule ()
  "Make sure the queued dialogs are asked soon from the command loop."
  (unless (timerp veilgate--timer)
    (setq veilgate--timer (run-at-time 0 nil #'veilgate--run-queue))))

(defun veilgate--poke ()
  "Let the command loop end or move the dialog being asked."
  (run-at-time 0 nil #'veilgate--interrupt-if-due))

(defun veilgate--interrupt-if-due ()
  "Leave the question being asked when its dialog was withdrawn."
  (when (and veilgate--asking veilgate--active
             (process-get veilgate--active 'veilgate-withdrawn))
    (throw 'veilgate--interrupt 'withdrawn)))

(defun veilgate--frame-appeared (&optional frame)
  "Ask the dialogs that wait for a frame, now that FRAME appeared.
A question open on another frame moves to FRAME: the user just opened
it, and while the question is open Emacs reads no keys from FRAME's
terminal."
  (when (framep frame)
    (setq veilgate--new-frame (cons frame num-input-keys)))
  (let ((frame (or frame (car veilgate--new-frame))))
    (when (and veilgate--active (framep frame))
      (run-at-time 0 nil #'veilgate--move-if-due frame)))
  (when veilgate--queue
    (veilgate--schedule)))

(defun veilgate--move-if-due (frame)
  "Leave the question being asked, to ask it again on FRAME, a new frame."
  (when (and veilgate--asking veilgate--active
             (not (eq frame veilgate--frame))
             (veilgate--frame-usable-p frame))
    (throw 'veilgate--interrupt frame)))

(defun veilgate--frame-deleted (frame)
  "Ask the dialog shown on FRAME again elsewhere: FRAME is being deleted."
  (when (and veilgate--active (eq frame veilgate--frame))
    (run-at-time 0 nil #'veilgate--reask-if-due frame)))

(defun veilgate--reask-if-due (frame)
  "Leave the question being asked when FRAME, its frame, is gone."
  (when (and veilgate--asking veilgate--active (eq frame veilgate--frame)
             (not (frame-live-p frame)))
    (throw 'veilgate--interrupt 'reask)))

(defun veilgate--run-queue ()
  "Ask the queued dialogs one after the other."
  (setq veilgate--timer nil)
  ;; A timer that fires while a dialog is open leaves the queue to the
  ;; loop that asks it.
  (unless veilgate--active
    (let (proc)
      (while (and (setq proc (pop veilgate--queue))
                  (or (not (process-live-p proc))
                      (veilgate--run-dialog proc)))))))

(defun veilgate--end-dialog (proc)
  "Forget the texts and the dialog state of PROC."
  (process-put proc 'veilgate-asked-on nil)
  (process-put proc 'veilgate-interrupted nil)
  (process-put proc 'veilgate-texts nil)
  (process-put proc 'veilgate-kind nil)
  (process-put proc 'veilgate-dialog nil))

(defvar veilgate-before-dialog-hook nil
  "Hook run before each dialog is asked.")

(defun veilgate--run-dialog (proc)
  "Ask PROC's dialog and end it in exactly one way.
The answer is sent, the cancel answer is sent, or the dialog is
withdrawn because the program gave up or veilgate stopped.  A
non-local exit that is none of these (for example the editor server's
function `top-level') puts the dialog back at the head of the queue, to be
asked again.  Return nil when the dialog waits for a frame, so that
the queue stops; non-nil otherwise."
  (let (outcome)
    (run-hooks 'veilgate-before-dialog-hook)
    (process-put proc 'veilgate-dialog 'asking)
    (setq veilgate--active proc)
    (unwind-protect
        (setq outcome (veilgate--ask-until-done proc))
      (let ((frame veilgate--frame))
        (setq veilgate--active nil
              veilgate--frame nil
              veilgate--answered-at num-input-keys)
        ;; Nothing here may keep the dialog from ending: a failure to
        ;; tidy up a frame must not leave the queue stuck.
        (condition-case nil (veilgate--clear-notices frame) (error nil))
        (condition-case nil (veilgate--drop-held-keys-soon frame) (error nil)))
      (cond
       ((eq outcome 'wait)
        (process-put proc 'veilgate-dialog 'queued)
        (push proc veilgate--queue))
       (outcome
        (veilgate--end-dialog proc))
       ;; Neither answered nor withdrawn: ask it again soon.
       ((and (process-live-p proc)
             (not (process-get proc 'veilgate-withdrawn)))
        (process-put proc 'veilgate-interrupted t)
        (process-put proc 'veilgate-dialog 'queued)
        (push proc veilgate--queue)
        ;; Once Emacs is idle: whatever interrupted the dialog (the
        ;; editor server opening a frame, say) has finished by then.
        (run-with-idle-timer 0.1 nil #'veilgate--schedule))
       (t
        (veilgate--end-dialog proc)
        (message "veilgate: a dialog was withdrawn: %s"
                 (veilgate--withdrawal-text
                  (process-get proc 'veilgate-withdrawn))))))
    (unless (eq outcome 'wait)
      (veilgate--drain proc))
    (not (eq outcome 'wait))))

(defun veilgate--ask-until-done (proc)
  "Ask PROC's dialog until it is answered or withdrawn.
Return `answered', `withdrawn' or `wait'."
  (let ((outcome nil) (frame nil))
    (while (not outcome)
      (let ((result
             (catch 'veilgate--interrupt
               (let ((veilgate--asking t))
                 (veilgate--ask-once proc frame)))))
        (cond
         ((process-get proc 'veilgate-withdrawn)
          (message "veilgate: a dialog was withdrawn: %s"
                   (veilgate--withdrawal-text
                    (process-get proc 'veilgate-withdrawn)))
          (when (stringp result) (clear-string result))
          (setq outcome 'withdrawn))
         ((eq result 'wait) (setq outcome 'wait))
         ((stringp result)
          (veilgate--send proc result)
          (clear-string result)
          (setq outcome 'answered))
         ((framep result) (setq frame result))
         ;; `reask' and anything else: ask again on the best frame.
         (t (setq frame nil)))))
    outcome))

(defun veilgate--ask-once (proc frame)
  "Ask PROC's dialog once, preferably on FRAME, and return the result.
The result is the answer to send (a string), `wait' when the dialog
waits for a frame, or a frame to ask it again on."
  (let ((texts (process-get proc 'veilgate-texts))
        (kind (process-get proc 'veilgate-kind))
        (frame (or (and (veilgate--frame-usable-p frame) frame)
                   (veilgate--dialog-frame))))
    (cond
     ((null frame)
      (if (eq veilgate-no-frame-action 'wait)
          (progn (message "veilgate: a dialog waits for a frame to ask on")
                 'wait)
        (message "veilgate: no frame to ask on; the dialog was declined")
        (copy-sequence veilgate--reply-no-frame)))
     (t
      (condition-case err
          (let ((use-dialog-box nil))
            (veilgate--bring-up frame)
            (setq veilgate--frame frame)
            ;; A question that moved to another frame, or was interrupted,
            ;; is not answered by the first key typed where it now shows:
            ;; that key may have been meant for something else.
            (setq veilgate--moved
                  (or (process-get proc 'veilgate-interrupted)
                      (let ((before (process-get proc 'veilgate-asked-on)))
                        (and before (not (eq before frame))))))
            ;; An interrupted dialog is asked again only after the
            ;; command loop ran again, and with it the keys other
            ;; terminals held: the keys dropped from now on would be the
            ;; ones typed at the question (a new client frame's first
            ;; keys).
            (when (process-get proc 'veilgate-interrupted)
              (veilgate--stop-dropping))
            (process-put proc 'veilgate-interrupted nil)
            (process-put proc 'veilgate-asked-on frame)
            (veilgate--notify-elsewhere frame)
            (if (eq kind 'passphrase)
                (veilgate--ask-passphrase texts)
              (veilgate--ask-confirmation texts)))
        (error
         (display-warning
          'veilgate
          (format "A dialog failed and was answered with an error: %s"
                  (error-message-string err))
          :error)
         (copy-sequence veilgate--reply-general-error)))))))

;;; Frames

(defun veilgate--frame-usable-p (frame)
  "Return non-nil when FRAME can show a question to the user.
A batch Emacs asks on its standard input, on its only frame; an Emacs
with a display never asks on the invisible frame of a daemon."
  (and (framep frame)
       (frame-live-p frame)
       (or noninteractive
           (and (not (equal (terminal-name (frame-terminal frame))
                            "initial_terminal"))
                (or (frame-visible-p frame)
                    ;; Text terminals show one frame at a time.
                    (eq (framep frame) t))))))

(defun veilgate--dialog-frame ()
  "Return the frame to ask on, or nil when there is none.
That is the frame the user works in: a frame made since the last key
or click (the user just opened it), else the frame of the last input
event, else the selected frame, else any frame that can show the
question; within a recursive edit, only a frame of the terminal whose
keyboard Emacs reads."
  (let ((locked (and (> (recursion-depth) 0)
                     (frame-terminal (selected-frame)))))
    ;; Inside a minibuffer or a recursive edit, Emacs reads the keyboard
    ;; of the selected frame's terminal only.
    (seq-find (lambda (frame)
                (and (veilgate--frame-usable-p frame)
                     (or (not locked) (eq (frame-terminal frame) locked))))
              (append (and veilgate--new-frame
                           (eql (cdr veilgate--new-frame) num-input-keys)
                           (list (car veilgate--new-frame)))
                      (list last-event-frame (selected-frame))
                      (frame-list)))))

(defun veilgate--bring-up (frame)
  "Make FRAME the selected frame and bring it in front of the user."
  (when (eq (frame-visible-p frame) 'icon)
    (make-frame-visible frame))
  (unless noninteractive
    (if (display-graphic-p frame)
        (select-frame-set-input-focus frame)
      (select-frame frame)
      (raise-frame frame))
    (veilgate--urgency frame t)
    ;; The toolkit may rewrite the window manager hints while it shows
    ;; and focuses the frame; mark it once more after that.
    (run-at-time 0.2 nil (lambda ()
                           (when (eq frame veilgate--frame)
                             (veilgate--urgency frame t))))))

(defun veilgate--urgency (frame on)
  "Set the window manager's urgency hint of FRAME when ON, else clear it."
  (when (and (eq (framep frame) 'x) (frame-live-p frame)
             (fboundp 'x-window-property))
    (ignore-errors
      (let ((hints (x-window-property "WM_HINTS" frame "WM_HINTS"
                                      (string-to-number
                                       (frame-parameter frame 'outer-window-id))
                                      nil t)))
        (when (and (vectorp hints) (> (length hints) 0))
          (let ((flags (aref hints 0)))
            (when (consp flags)
              (setq flags (logior (ash (car flags) 16) (cdr flags))))
            (aset hints 0 (if on (logior flags 256) (logand flags (lognot 256))))
            (x-change-window-property "WM_HINTS" (append hints nil) frame
                                      "WM_HINTS" 32 t)))))
    (when (fboundp 'x-send-client-message)
      (ignore-errors
        (x-send-client-message frame 0 frame "_NET_WM_STATE" 32
                               (list (if on 1 0)
                                     "_NET_WM_STATE_DEMANDS_ATTENTION"
                                     0 1 0))))))

(defvar veilgate--noticed-frames nil
  "Frames that were told about a question shown on another frame.")

(defun veilgate--notify-elsewhere (frame)
  "Tell the user that a question waits on FRAME.
The echo areas of the other client frames say so; a graphical FRAME
without the input focus also gets a desktop notification."
  (unless noninteractive
    (dolist (other (frame-list))
      (when (and (not (eq other frame))
                 (veilgate--frame-usable-p other)
                 (not (eq (frame-terminal other) (frame-terminal frame))))
        (push other veilgate--noticed-frames)
        (condition-case nil
            (with-selected-frame other
              (let ((message-log-max nil))
                (message "veilgate: a question waits on another frame (%s)"
                         (terminal-name (frame-terminal frame)))))
          (error nil))))
    (when (and veilgate-notify (display-graphic-p frame)
               (not (frame-focus-state frame))
               ;; Without a session bus there is nobody to notify.
               (getenv "DBUS_SESSION_BUS_ADDRESS" frame))
      (condition-case nil
          (when (require 'notifications nil t)
            (notifications-notify :title "Emacs"
                                  :body "A veilgate question waits for you"
                                  :urgency 'normal))
        (error nil)))))

(defun veilgate--clear-notices (asked-on)
  "Clear what the other frames were told, and the urgency hint of ASKED-ON."
  (let ((frames veilgate--noticed-frames))
    (setq veilgate--noticed-frames nil)
    (when (frame-live-p asked-on)
      (veilgate--urgency asked-on nil))
    (dolist (frame frames)
      (when (frame-live-p frame)
        (condition-case nil
            (with-selected-frame frame
              (let ((message-log-max nil))
                (message nil)))
          (error nil))))))

(defvar veilgate--held-terminal nil
  "Terminal of the question just asked, while keys of others are dropped.")

(defun veilgate--drop-held-keys-soon (frame)
  "Drop the keys other terminals held while a question was open on FRAME.
While the minibuffer is active on one terminal, Emacs holds the keys
typed on the others and runs them once it exits; keys typed in
another frame while a question was open must not reach a buffer.
The dropping ends after a short time, or as soon as an interrupted
question is asked again: the held keys have run by then, and the keys
that follow are typed at the question."
  (when (and (frame-live-p frame)
             (seq-some (lambda (f) (not (eq (frame-terminal f)
                                            (frame-terminal frame))))
                       (seq-filter #'veilgate--frame-usable-p (frame-list))))
    (setq veilgate--held-terminal (frame-terminal frame))
    (add-hook 'pre-command-hook #'veilgate--drop-held-key)
    ;; The held keys run at once, before any timer; later keys are the
    ;; user's again.
    (run-at-time 0.3 nil #'veilgate--stop-dropping)))

(defun veilgate--drop-held-key ()
  "Replace a held key from another terminal by a command that does nothing."
  (when (and veilgate--held-terminal
             (framep last-event-frame)
             (not (eq (frame-terminal last-event-frame)
                      veilgate--held-terminal)))
    (setq this-command #'ignore)))

(defun veilgate--stop-dropping ()
  "Stop dropping the keys of other terminals."
  (setq veilgate--held-terminal nil)
  (remove-hook 'pre-command-hook #'veilgate--drop-held-key))

;;; Texts

(defun veilgate--text (texts key)
  "Return the text stored under KEY in TEXTS, decoded, or nil."
  (let ((bytes (alist-get key texts)))
    (and bytes (decode-coding-string bytes 'utf-8-unix))))

(defun veilgate--screen-lines (text width)
  "Return how many screen lines TEXT takes in a window WIDTH columns wide."
  (let ((n 0))
    (dolist (line (split-string text "\n"))
      (setq n (+ n (max 1 (ceiling (string-width line) (max 1 width))))))
    n))

(defun veilgate--mini-lines ()
  "Return how many lines the minibuffer may grow to on this frame.
A batch Emacs prints the question whole."
  (let ((h max-mini-window-height))
    (cond (noninteractive most-positive-fixnum)
          ((floatp h) (max 1 (floor (* h (frame-height)))))
          (t (max 1 h)))))

(defun veilgate--header (texts error-text &optional prompt)
  "Return the title and description in TEXTS and ERROR-TEXT as prompt lines.
ERROR-TEXT, shown in the `error' face, may be nil.  PROMPT, the line
that follows, counts toward the room: a description too long for the
minibuffer is cut, with an ellipsis, so that the title, the error and
the prompt stay in view."
  (let* ((title (veilgate--text texts 'title))
         (description (veilgate--text texts 'description))
         (title (and title (not (string-empty-p title)) title))
         (description (and description
                           (string-trim-right description "\n+")))
         (description (and description (not (string-empty-p description))
                           description))
         (error-text (and error-text (not (string-empty-p error-text))
                          error-text))
         (width (max 10 (1- (frame-width))))
         (room (- (veilgate--mini-lines)
                  (if title (veilgate--screen-lines title width) 0)
                  (if error-text (veilgate--screen-lines error-text width) 0)
                  (veilgate--screen-lines (or prompt "") width))))
    (when (and description
               (> (veilgate--screen-lines description width) room))
      (setq description (veilgate--cut description (max 1 room) width)))
    (concat (and title (concat (propertize title 'face 'bold) "\n"))
            (and description (concat description "\n"))
            (and error-text
                 (concat (propertize error-text 'face 'error) "\n")))))

(defun veilgate--cut (text lines width)
  "Return TEXT cut to LINES screen lines of WIDTH columns, with an ellipsis."
  (let ((ellipsis (if (char-displayable-p ?…) "…" "..."))
        (kept nil) (used 0))
    (catch 'full
      (dolist (line (split-string text "\n"))
        (let ((n (max 1 (ceiling (string-width line) width))))
          (when (> (+ used n) (1- lines))
            (throw 'full nil))
          (push line kept)
          (setq used (+ used n)))))
    (if (and kept (< used (1- lines)))
        (string-join (nreverse kept) "\n")
      (concat (string-join (nreverse kept) "\n")
              (if kept "\n" "")
              ellipsis))))

(defun veilgate--prompt-text (label default)
  "Return LABEL, or DEFAULT when LABEL is nil or empty, ready as a prompt."
  (let ((text (if (and label (not (string-empty-p label))) label default)))
    (if (string-match-p "[[:space:]]\\'" text) text (concat text " "))))

;;; Passphrases

(defun veilgate--char-width (c)
  "Return how many bytes character C takes once UTF-8 encoded and escaped."
  (cond ((memq c '(?\n ?\r ?%)) 3)
        ((< c #x80) 1)
        ((< c #x800) 2)
        ((< c #x10000) 3)
        ((<= c #x1FFFFF) 4)
        ;; A raw byte (an 8-bit character) is sent as that byte.
        (t 1)))

(defun veilgate--escaped-length (entry)
  "Return the length of ENTRY once UTF-8 encoded and percent-escaped."
  (let ((n 0))
    (dotimes (i (length entry))
      (setq n (+ n (veilgate--char-width (aref entry i)))))
    n))

(defun veilgate--char-bytes (c)
  "Return the UTF-8 bytes of character C, escaped, as a list of bytes."
  (cond ((memq c '(?\n ?\r ?%))
         (list ?% (aref "0123456789ABCDEF" (/ c 16))
               (aref "0123456789ABCDEF" (% c 16))))
        ((< c #x80) (list c))
        ((< c #x800) (list (logior #xC0 (ash c -6))
                           (logior #x80 (logand c #x3F))))
        ((< c #x10000) (list (logior #xE0 (ash c -12))
                             (logior #x80 (logand (ash c -6) #x3F))
                             (logior #x80 (logand c #x3F))))
        ((<= c #x1FFFFF) (list (logior #xF0 (ash c -18))
                               (logior #x80 (logand (ash c -12) #x3F))
                               (logior #x80 (logand (ash c -6) #x3F))
                               (logior #x80 (logand c #x3F))))
        (t (list (logand c #xFF)))))

(defun veilgate--data-reply (entry)
  "Return the GETPIN answer carrying ENTRY, or nil when it is too long.
The answer is \"D\" lines with ENTRY encoded as UTF-8 and escaped, an
escape or a character never split between two lines, and a final
\"OK\" line.  The answer is built from a list of byte values into one
unibyte string, so no other string ever holds the passphrase and the
string is sent as it is."
  (when (<= (veilgate--escaped-length entry) veilgate--max-data)
    (let ((room (- veilgate--max-data-line 3))
          (fill 0) bytes)
      (dotimes (i (length entry))
        (let* ((piece (veilgate--char-bytes (aref entry i)))
               (w (length piece)))
          (when (or (= fill 0) (> (+ fill w) room))
            (when bytes (push ?\n bytes))
            (push ?D bytes)
            (push ?\s bytes)
            (setq fill 0))
          (dolist (b piece) (push b bytes))
          (setq fill (+ fill w))))
      (when bytes (push ?\n bytes))
      (push ?O bytes)
      (push ?K bytes)
      (push ?\n bytes)
      (apply #'unibyte-string (nreverse bytes)))))

(defvar veilgate--entry-buffer nil
  "Minibuffer the passphrase is typed into, while it is asked.")

(defvar-local veilgate--entry-shown nil
  "Non-nil in the passphrase minibuffer while its entry is shown.")

(defvar veilgate-passphrase-map
  (let ((map (make-sparse-keymap)))
    (define-key map "\t" #'veilgate-toggle-passphrase)
    map)
  "Keymap of the passphrase entry.
Its parent is the map `read-passwd' gives the entry, joined when the
entry opens: that map is not preloaded in every Emacs.")

(defun veilgate--emacs-toggles-p ()
  "Return non-nil when Emacs's `read-passwd-mode' is on in this entry.
That mode then has the only toggle and state of showing the entry."
  (bound-and-true-p read-passwd-mode))

(defun veilgate-toggle-passphrase ()
  "Show the passphrase typed so far, or hide it again."
  (interactive)
  (if (veilgate--emacs-toggles-p)
      ;; One toggle and one state: Emacs's, where it has one.
      (read-passwd-toggle-visibility)
    (setq veilgate--entry-shown (not veilgate--entry-shown))
    (veilgate--show-or-hide)))

(defun veilgate--show-or-hide ()
  "Show or hide the entry, following `veilgate--entry-shown'."
  (unless (veilgate--emacs-toggles-p)
    (let ((inhibit-read-only t)
          (buffer-undo-list t)
          (start (minibuffer-prompt-end)))
      (with-silent-modifications
        (if veilgate--entry-shown
            (remove-text-properties start (point-max) '(display nil))
          (dotimes (i (- (point-max) start))
            (put-text-property (+ start i) (+ start i 1)
                               'display (string (or read-hide-char ?*)))))))))

(defun veilgate--show-whole-question ()
  "Grow the minibuffer window to fit the whole question now.
Over another minibuffer Emacs would grow it only at the first key."
  (let ((window (selected-window)))
    (when (window-minibuffer-p window)
      (set-window-start window (point-min))
      (let ((lines (count-screen-lines (point-min) (point-max) nil window))
            (height (window-height window)))
        (when (> lines height)
          (ignore-errors
            (window-resize window (- (min lines (veilgate--mini-lines))
                                     height))))))))

(defun veilgate--entry-setup ()
  "Prepare the passphrase minibuffer; run after `read-passwd' set it up."
  (veilgate--show-whole-question)
  (setq veilgate--entry-buffer (current-buffer))
  (setq buffer-undo-list t)
  (unless (eq (current-local-map) veilgate-passphrase-map)
    (set-keymap-parent veilgate-passphrase-map (current-local-map)))
  (use-local-map veilgate-passphrase-map)
  (add-hook 'pre-command-hook #'veilgate--entry-pre-command nil t)
  ;; After the hiding that `read-passwd' does.
  (add-hook 'post-command-hook #'veilgate--show-or-hide 90 t)
  (add-hook 'minibuffer-exit-hook #'veilgate--wipe-entry nil t))

(defun veilgate--entry-pre-command ()
  "Record no undo for the entry and keep point out of the prompt."
  ;; The minibuffer turns undo on again after its set-up hook has run.
  (setq buffer-undo-list t)
  (when (< (point) (minibuffer-prompt-end))
    (goto-char (point-max))))

(defun veilgate--wipe-entry ()
  "Overwrite the text of the passphrase minibuffer before it is erased.
Each character is replaced, from the end, by as many blanks as it has
bytes, so the new bytes land where the old ones were; then the gap of
the buffer is filled with blanks, so no stale copy stays in it."
  (let ((inhibit-read-only t)
        (inhibit-modification-hooks t)
        (buffer-undo-list t))
    (with-silent-modifications
      (save-excursion
        (goto-char (point-max))
        (while (> (point) (point-min))
          (let ((n (string-bytes (char-to-string (preceding-char)))))
            (delete-char -1)
            (insert-char ?\s n)
            (backward-char n)))
        (goto-char (point-max))
        (insert-char ?\s (gap-size))))))

(defun veilgate--entry-guard ()
  "Keep every key meant for the passphrase out of other buffers.
A command about to run outside the passphrase minibuffer, or in a
frame other than the one that shows the question, is replaced by
asking the question afresh on the frame of that key."
  (let ((window (active-minibuffer-window)))
    (unless (and window
                 (eq (selected-window) window)
                 (eq (window-buffer window) veilgate--entry-buffer)
                 (eq (window-frame window) veilgate--frame)
                 (or (not (framep last-event-frame))
                     (eq last-event-frame veilgate--frame)))
      (setq this-command #'veilgate--ask-here))))

(defun veilgate--event-frame ()
  "Return the frame of the last input event, or the selected frame."
  (if (and (framep last-event-frame) (frame-live-p last-event-frame))
      last-event-frame
    (selected-frame)))

(defun veilgate--ask-here ()
  "Ask the open question afresh on the frame of the last input event."
  (interactive)
  (when veilgate--asking
    (throw 'veilgate--interrupt (veilgate--event-frame))))

(defun veilgate--forget-keys (before)
  "Remove the keys typed since BEFORE from the record of recent keys.
BEFORE is the value of `recent-keys' when the question opened, or
nil to clear the whole record.  Of BEFORE, only the keys and function
keys come back, not mouse clicks or other events."
  (clear-this-command-keys)
  (let ((keys (seq-filter (lambda (event)
                            (or (integerp event) (symbolp event)))
                          before)))
    (when keys
      ;; Read the earlier keys once more, so that the record holds them
      ;; again; reading runs no command.  Only keys and function keys go
      ;; back: reading other events (a switch to another frame) could
      ;; wait for input.
      (let ((pending unread-command-events))
        (setq unread-command-events
              (mapcar (lambda (event) (cons t event)) keys))
        (catch 'done
          (dotimes (_ (length keys))
            (unless (and unread-command-events (read-event nil nil 0))
              (throw 'done nil))))
        (setq unread-command-events pending)
        (clear-this-command-keys t)))))

(defun veilgate--read-secret (prompt)
  "Read one passphrase entry with PROMPT; return it, or nil when cancelled.
Keys typed before the question appeared are discarded; the keys typed
for it leave the record of recent keys on every way out."
  (let ((before (recent-keys))
        (done nil))
    (discard-input)
    (add-hook 'pre-command-hook #'veilgate--entry-guard)
    (unwind-protect
        (prog1
            (condition-case nil
                (minibuffer-with-setup-hook (:append #'veilgate--entry-setup)
                  ;; Timers run with quitting inhibited; the user's C-g
                  ;; must still cancel the entry.
                  (let ((inhibit-quit nil))
                    (read-passwd prompt)))
              (quit nil))
          (setq done t)
          (veilgate--forget-keys before))
      (remove-hook 'pre-command-hook #'veilgate--entry-guard)
      (setq veilgate--entry-buffer nil)
      (unless done
        (clear-this-command-keys)))))

(defun veilgate--ask-passphrase (texts)
  "Ask for a passphrase as TEXTS describe and return the answer to send.
When TEXTS hold a repeat label, the passphrase is asked twice and asked
again from the start until both entries match."
  (let* ((error-text (veilgate--text texts 'error))
         (prompt (veilgate--prompt-text (veilgate--text texts 'prompt)
                                        "Passphrase:"))
         (repeat (veilgate--text texts 'repeat))
         (repeat-prompt (and repeat (veilgate--prompt-text repeat "Repeat:")))
         (mismatch (or (veilgate--text texts 'repeat-error)
                       "The entries do not match; try again"))
         first second reply)
    (unwind-protect
        (while (not reply)
          (setq first (veilgate--read-secret
                       (concat (veilgate--header texts error-text prompt)
                               prompt)))
          (cond
           ((null first)
            (setq reply (copy-sequence veilgate--reply-cancelled)))
           ((> (veilgate--escaped-length first) veilgate--max-data)
            (setq error-text (format "Too long: at most %d bytes, where each \
%%, CR and LF counts three" veilgate--max-data)))
           ((and repeat
                 (progn
                   (setq second (veilgate--read-secret
                                 (concat (veilgate--header texts nil
                                                           repeat-prompt)
                                         repeat-prompt)))
                   (null second)))
            (setq reply (copy-sequence veilgate--reply-cancelled)))
           ((and repeat (not (string= first second)))
            (setq error-text mismatch))
           (t (setq reply (veilgate--data-reply first))))
          (dolist (s (list first second))
            (when s (clear-string s)))
          (setq first nil second nil))
      (dolist (s (list first second))
        (when s (clear-string s))))
    reply))

;;; Confirmations

(defun veilgate--label (label default)
  "Return LABEL, or DEFAULT when it is nil or empty, and its key.
The value is (TEXT . KEY).  An underscore in LABEL marks the next
character as its key and is not shown; two underscores show one.
KEY is nil when no character is marked."
  (let* ((raw (if (and label (not (string-empty-p label))) label default))
         (key nil) (i 0) (n (length raw)) chars)
    (while (< i n)
      (let ((c (aref raw i)))
        (if (and (= c ?_) (< (1+ i) n))
            (let ((next (aref raw (1+ i))))
              (unless (or key (= next ?_))
                (setq key (cons (downcase next) (length chars))))
              (push next chars)
              (setq i (+ i 2)))
          (push c chars)
          (setq i (1+ i)))))
    (cons (concat (nreverse chars)) key)))

(defun veilgate--choices (labels)
  "Return the choices for LABELS, each with a distinct key.
LABELS is a list of (ANSWER TEXT . MARK), where MARK is nil or (KEY
. POSITION) for the character of TEXT marked as the key.  The value is
a list of (KEY HINT ANSWER): HINT is TEXT with the character that KEY
types in the `veilgate-key' face, or followed by KEY when TEXT does not
hold it."
  (let (taken choices)
    (dolist (label labels (nreverse choices))
      (let* ((text (cadr label))
             (mark (cddr label))
             (lower (downcase text))
             (position
              (or (and mark (not (memq (car mark) taken)) (cdr mark))
                  (veilgate--key-position lower taken)))
             (key (if position (aref lower position)
                    (seq-find (lambda (c) (not (memq c taken)))
                              "123456789")))
             (hint (copy-sequence text)))
        (if position
            (add-face-text-property position (1+ position) 'veilgate-key
                                    nil hint)
          (setq hint (concat hint " ("
                             (propertize (string key) 'face 'veilgate-key)
                             ")")))
        (push key taken)
        (push (list key hint (car label)) choices)))))

(defun veilgate--key-position (text taken)
  "Return the position of the first letter or digit of TEXT not in TAKEN."
  (let ((i 0) (n (length text)) found)
    (while (and (not found) (< i n))
      (let ((c (aref text i)))
        (if (and (not (memq c taken))
                 (memq (get-char-code-property c 'general-category)
                       '(Lu Ll Lt Lo Nd)))
            (setq found i)
          (setq i (1+ i)))))
    found))

(defvar veilgate--choice nil
  "Answer chosen in the confirmation being asked.")

(defvar veilgate--last-key-time 0
  "When the question was shown or the last key was typed at it.")

(defun veilgate--after-pause-p ()
  "Return non-nil when the key now typed came after a pause; note the key.
See `veilgate-confirm-pause'."
  (let ((now (float-time)))
    (prog1 (>= (- now veilgate--last-key-time) veilgate-confirm-pause)
      (setq veilgate--last-key-time now))))

(defvar veilgate--hidden nil
  "Non-nil when a message may have hidden the confirmation being asked.")

(defun veilgate--watch-messages (show)
  "Return a `set-message-function' value noting each message before SHOW."
  (lambda (text)
    (setq veilgate--hidden t)
    (and show (funcall show text))))

(defun veilgate--question-shown-p ()
  "Return non-nil when the open question is shown whole where the key came.
The key must come from the frame that shows the question, whose
minibuffer window must be selected and show every line of it."
  (let ((window (active-minibuffer-window))
        (frame (veilgate--event-frame)))
    (and window
         (not veilgate--hidden)
         (eq frame veilgate--frame)
         (eq (window-frame window) frame)
         (eq (selected-window) window)
         (eq (frame-visible-p frame) t)
         (eq (window-buffer window) (current-buffer))
         (pos-visible-in-window-p (point-min) window)
         (pos-visible-in-window-p (point-max) window))))

(defun veilgate--choose (answer)
  "Return a command that answers the question with ANSWER.
The command asks afresh when the question is not shown whole in the
frame of the key."
  (lambda ()
    (interactive)
    (cond ((not (veilgate--question-shown-p)) (veilgate--ask-here))
          ((not (veilgate--after-pause-p)) (ding))
          (t (setq veilgate--choice answer)
             (exit-minibuffer)))))

(defun veilgate--choice-ignore ()
  "Ignore a key that answers nothing; a key from another frame asks afresh."
  (interactive)
  (if (not (eq (veilgate--event-frame) veilgate--frame))
      (veilgate--ask-here)
    (unless (mouse-event-p last-command-event)
      (veilgate--after-pause-p)
      (ding))))

(defun veilgate--choice-switch-frame (event)
  "Follow EVENT, a switch to another frame, and ask the question there."
  (interactive "e")
  (let ((frame (car-safe (cdr-safe event))))
    (when (and (framep frame) (frame-live-p frame) veilgate--asking)
      (throw 'veilgate--interrupt frame))))

(defun veilgate--read-choice (prompt choices)
  "Ask PROMPT in the minibuffer and return the answer of one of CHOICES.
CHOICES is a list of (KEY HINT ANSWER).  \\[keyboard-quit] signals a quit.
A key answers only while the whole question is shown in the frame it
was typed in; a message shown meanwhile, or a key from another frame,
makes the question be asked afresh."
  (let* ((map (make-sparse-keymap))
         (veilgate--choice nil)
         (veilgate--hidden veilgate--moved)
         (set-message-function (veilgate--watch-messages
                                set-message-function)))
    (define-key map [t] #'veilgate--choice-ignore)
    (define-key map [switch-frame] #'veilgate--choice-switch-frame)
    (define-key map "\C-g" #'abort-recursive-edit)
    (dolist (choice choices)
      (let ((command (veilgate--choose (nth 2 choice))))
        (define-key map (vector (car choice)) command)
        (unless (eq (upcase (car choice)) (car choice))
          (define-key map (vector (upcase (car choice))) command))))
    (discard-input)
    (minibuffer-with-setup-hook
        (lambda ()
          (veilgate--show-whole-question)
          (setq buffer-undo-list t
                ;; The pause counts from the user's last key before the
                ;; question: one who was not typing may answer at once.
                veilgate--last-key-time
                (let ((idle (current-idle-time)))
                  (cond ((zerop num-input-keys) 0)
                        ;; The last key answered the question before.
                        ((eql num-input-keys veilgate--answered-at) 0)
                        (idle (- (float-time) (float-time idle)))
                        (t (float-time))))))
      (read-from-minibuffer prompt nil map nil t))
    veilgate--choice))

(defun veilgate--confirm (header ok cancel notok)
  "Ask the question HEADER with the labels OK, CANCEL and NOTOK.
Each label is a (TEXT . MARK) pair; NOTOK is nil for a question with
two answers.  Return `ok', `notok' or `cancel'; a quit propagates."
  (let ((message-log-max nil)
        (use-dialog-box nil))
    (cond
     ((functionp veilgate-confirm-style)
      (funcall veilgate-confirm-style header (car ok) (car cancel)
               (car notok)))
     ((and (eq veilgate-confirm-style 'y-or-n) (not notok))
      (let ((choices (veilgate--choices '((ok "y" ?y . 0)
                                          (cancel "n" ?n . 0)))))
        (veilgate--read-choice
         (concat header (car ok) "? (" (nth 1 (car choices)) " or "
                 (nth 1 (cadr choices)) ") ")
         choices)))
     (t
      (let ((choices (veilgate--choices
                      (delq nil (list (cons 'ok ok)
                                      (and notok (cons 'notok notok))
                                      (cons 'cancel cancel))))))
        (veilgate--read-choice
         (concat header (mapconcat #'cadr choices ", ") "? ")
         choices))))))

(defun veilgate--ask-confirmation (texts)
  "Ask the confirmation that TEXTS describe and return the answer to send."
  (let* ((notok (veilgate--text texts 'notok))
         (answer
          (condition-case nil
              ;; Timers run with quitting inhibited; the user's C-g
              ;; must still cancel the question.
              (let ((inhibit-quit nil))
                (veilgate--confirm
                 (veilgate--header texts (veilgate--text texts 'error) "")
                 (veilgate--label (veilgate--text texts 'ok) "OK")
                 (veilgate--label (veilgate--text texts 'cancel) "Cancel")
                 (and notok (not (string-empty-p notok))
                      (veilgate--label notok nil))))
            (quit 'cancel))))
    (copy-sequence
     (pcase answer
       ('ok "OK\n")
       ('notok veilgate--reply-not-confirmed)
       (_ veilgate--reply-cancelled)))))

;;; Status

(defvar veilgate-status-functions nil
  "Functions run at the end of `veilgate-status'; each may `princ' more.")

(defun veilgate-status ()
  "Show where Emacs listens, the connections, the dialog asked and the queue."
  (interactive)
  (with-help-window "*veilgate status*"
    (princ (if (process-live-p veilgate--server)
               (format "Listening on %s\n" veilgate--socket)
             "Not listening.\n"))
    (princ (format "\nOpen connections: %d\n" (length veilgate--connections)))
    (dolist (proc (reverse veilgate--connections))
      (princ (format "  %s%s\n" (process-name proc)
                     (pcase (process-get proc 'veilgate-dialog)
                       ('asking "  (being asked)")
                       ('queued "  (waiting)")
                       (_ "")))))
    (princ "\nBeing asked: ")
    (princ (if veilgate--active
               (veilgate--describe veilgate--active)
             "nothing"))
    (princ (format "\n\nWaiting: %d\n" (length veilgate--queue)))
    (dolist (proc veilgate--queue)
      (princ (format "  %s\n" (veilgate--describe proc))))
    (run-hooks 'veilgate-status-functions)))

(defun veilgate--describe (proc)
  "Return a line describing PROC's dialog by its kind and title."
  (let* ((texts (process-get proc 'veilgate-texts))
         (title (veilgate--text texts 'title)))
    (format "%s %s%s"
            (if (eq (process-get proc 'veilgate-kind) 'passphrase)
                "passphrase" "confirmation")
            (if (and title (not (string-empty-p title)))
                (format "for %S" title) "without a title")
            (if (and veilgate--frame (eq proc veilgate--active))
                (format " on frame %s"
                        (terminal-name (frame-terminal veilgate--frame)))
              ""))))

;;;###autoload
(define-minor-mode veilgate-mode
  "Answer dialogs of the veilgate-emacs program in this Emacs.
When the mode is on, Emacs listens on `veilgate-socket-file' and asks
the user for the passphrases and confirmations the program requests.
Turning it off withdraws the question being asked."
  :global t
  :group 'veilgate
  (if veilgate-mode
      (condition-case err
          (progn
            ;; The failure record's announcements and checks, when installed.
            (require 'veilgate-check nil t)
            (veilgate-start))
        (error
         (setq veilgate-mode nil)
         (display-warning 'veilgate (error-message-string err) :error)))
    (let ((veilgate--stop-reason 'mode-off))
      (veilgate-stop))))

(provide 'veilgate)
;;; veilgate.el ends here
