;;; veilgate.el --- Passphrase and confirmation dialogs for veilgate -*- lexical-binding: t; no-native-compile: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers

;; Author: The veilgate-emacs developers <maintainers@veilgate-emacs.org>
;; Maintainer: The veilgate-emacs developers <maintainers@veilgate-emacs.org>
;; Version: 1.2.0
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
;; you (a new emacsclient frame, a deleted frame, a throw or an error
;; in Lisp that runs around it) is asked again, and says so; after a
;; new client frame, on that frame.
;;
;; Keys belong to the question they were typed for.  When a question
;; ends without you (it timed out, the caller went away), the keys you
;; go on typing are discarded until you pause for half a second, and
;; the echo area says so; the next question opens only after that.
;; Keys typed in another terminal frame while a question is open are
;; held by Emacs and dropped when the question ends.  When you click
;; into another graphical frame and type there, the question moves
;; there; what was typed in the frame it left is dropped, and the
;; question says so.  Withdrawals of questions that only wait in the
;; queue go to *Messages* and leave the open question alone.
;;
;; Keys belong to a passphrase entry only once you have seen it.
;; Whenever one opens (a new question, one asked again after a move,
;; after \[keyboard-quit] or after an interruption, one after a
;; confirmation, one on a new client frame), the keys that come are
;; dropped until you pause for half a second, and the entry says so:
;; what it sends is what you typed after that pause.  Another prompt
;; that opens over the question (another package's password prompt, a
;; yes-or-no question) gets the keys typed at it; the question waits
;; below it and says so when it comes back.  A keyboard macro never
;; types into a question: one that runs when a question opens is
;; stopped, with a message, and one being defined goes on without the
;; question's keys.
;;
;; The entry's own keys come first, above a search, a prefix argument
;; or a modal package's keys active when it opened: printing
;; characters, the moving and deleting keys, TAB, Return,
;; \[keyboard-quit] and the paste keys.  C-k, C-u, C-w, M-DEL and M-d
;; delete without touching the kill ring, the selection or the
;; clipboard; any other key does nothing.
;;
;; Passphrases are read with `read-passwd'.  TAB shows or hides what
;; you typed.  Keys typed before the question appeared are discarded,
;; so type-ahead cannot slip into the entry.  Pasting into the entry
;; (a bracketed paste in a terminal, C-y, `clipboard-yank', the middle
;; mouse button) inserts the text without putting it in the kill ring
;; or the selection variables, and the copy made for the paste is
;; wiped.  A line end that ends the pasted text is dropped, and the
;; entry says so.  What Emacs's C code read to deliver the paste stays in its
;; buffers until they are reused: the terminal's read buffer for a
;; bracketed paste, the selection data of the window system for a
;; graphical one.  At Return the entry is taken out of the minibuffer
;; into a vector, which the garbage collector never moves, and garbage
;; collection is held off until the answer is sent and wiped.  Nothing you type reaches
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
;; The question shows, in this order, its title cut to one line, the
;; description (cut with an ellipsis when the frame is too short for
;; it), the error text and the prompt; the minibuffer may take every
;; line the frame can spare.  Zero-width, format and bidirectional
;; control characters in these texts show as marks such as <U+202E>.
;;
;; How confirmations are asked is up to `veilgate-confirm-style'.  A
;; key answers a confirmation only after a short pause in typing
;; (`veilgate-confirm-pause'), so that a word typed for something else
;; never answers it.  Confirmation texts are not logged to *Messages*.
;; A message from the program shows its OK label alone, and any way of
;; closing it answers OK.

;;; Code:

(require 'cl-lib)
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

(defcustom veilgate-listen-without-tmpdir nil
  "Whether Emacs also listens where a program without TMPDIR looks.
When TMPDIR is set, the program finds Emacs under it; a program that
runs without TMPDIR (a setgid agent loses it, for one) looks under
\"/tmp\" instead.  When this is non-nil and that place differs,
`veilgate-start' listens there too, under the same rules (a private
directory of the user; an Emacs already listening there keeps it).
It is off by default, so that a second Emacs without TMPDIR keeps
that place.  Takes effect at the next `veilgate-start'."
  :type 'boolean
  :package-version '(veilgate . "1.2.0"))
(put 'veilgate-listen-without-tmpdir 'risky-local-variable t)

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
program with a general error.  A message with one button is asked the
same way, with nil for the Cancel label; any answer closes it."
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

(defface veilgate-origin
  '((t :inherit (warning bold) :inverse-video t))
  "Face of the first line of a question from a remote host.
That line, \"From HOST (over ssh)\", is written by Emacs itself, and
nothing the remote program sends is shown in this face."
  :package-version '(veilgate . "1.1.1"))

;;; Connections

(cl-defstruct (veilgate--connection
               (:constructor veilgate--connection-make (proc origin listener))
               (:copier nil))
  "What Emacs keeps about one connection from the program.
The record is made when the connection is accepted and kept on PROC,
its process, under the property `veilgate-connection'; nothing else
about a connection is kept anywhere else.

PROC is the process and ORIGIN the remote host the connection came
from over ssh, or nil for the local program; LISTENER is the listening
process it came in on, whose bounds it is held to (see
`veilgate--accept').  PARTIAL is the start of
a line not ended yet; DROPPING is non-nil while the rest of a line too
long is dropped.  LINES are the requests read and not yet answered,
oldest first, a line too long among them as the symbol `too-long'.
REPLIES are the answers gathered for the requests at hand, newest
first, sent together; DRAINING is non-nil while they are answered.
TEXTS are the texts sent for the next question, an alist keyed as in
`veilgate--text-commands'.  QUESTION is the connection's question
from its request to its end, or nil."
  proc origin listener
  partial dropping lines
  replies draining
  texts question)

(defun veilgate--connection-of (proc)
  "Return the record of PROC, a connection from the program, or nil."
  (process-get proc 'veilgate-connection))

(defun veilgate--open-question (proc)
  "Return the question PROC's connection asked and is waiting on, or nil."
  (let ((conn (veilgate--connection-of proc)))
    (and conn (veilgate--connection-question conn))))

;;; Questions

(cl-defstruct (veilgate--question
               (:constructor veilgate--question-make (connection kind texts))
               (:copier nil))
  "One question of the program, from its request to its end.
The filter makes it and queues it, and the dialog loop asks it.  The
filter, the sentinel and the hooks only mark it (see
`veilgate--withdraw'): the dialog loop ends the question it asks, and
a question that only waits in the queue, which no loop holds, ends at
once.  Every end, whatever the outcome, goes through
`veilgate--end-question'.

CONNECTION is the record of its connection (see
`veilgate--connection') and KIND `passphrase', `confirm' or
`message'; TEXTS the texts sent for it.  STATE is `queued' while it
waits in `veilgate--queue', `asking' while the dialog loop asks it,
and `ended' once it ended.  ENDING is why it ends without an answer,
once that is known: `timeout', `gone' and `ended' (the program
cancelled it), `superseded' (the program sent another request),
`mode-off', `stopped' or `host-stopped' (its remote host was stopped).

While it is asked: FRAME shows it; ASKED-ON is the frame it was last
asked on; INTERRUPTED says it is asked again after a non-local exit;
MOVED that a key typed where it now shows may have been meant for
something else.  NOTICED are the other frames told that it waits on
FRAME.  SHOWN is non-nil once a minibuffer showed it, and SHOWN-SENT
once the program was told.  NOTICE is a line shown above its prompt.  GUARD is the
time of the last key dropped by the entry's guard, or of the entry's
opening, while keys are dropped until the user pauses (see
`veilgate--guarded-p'), and nil once a key was taken.  COVERED counts
the other prompts open over the entry.  ENTRY-BUFFER is the
minibuffer of the passphrase entry and ENTRY what was typed there, a
vector of characters.  For confirmations: HIDDEN is non-nil when a
message may have hidden it, CHOICE is the answer taken, LAST-KEY-TIME
when the last key was typed at it.  METER is the strength meter and
generate action of a new passphrase (see `veilgate--meter'), or nil."
  connection kind texts
  (state 'queued)
  ending
  frame asked-on interrupted moved noticed
  shown shown-sent
  notice guard covered
  entry-buffer entry
  hidden choice (last-key-time 0)
  meter)

(defun veilgate--question-proc (question)
  "Return the process of QUESTION's connection."
  (veilgate--connection-proc (veilgate--question-connection question)))

(defvar veilgate--question nil
  "The question being asked, or nil.")

(defvar veilgate--queue nil
  "Questions waiting to be asked, oldest first.")

(defvar veilgate--timer nil
  "Timer that will run the queued dialogs, or nil.")

(defvar veilgate--asking nil
  "Non-nil within the extent in which the asked question may be interrupted.")

(defvar veilgate--new-frame nil
  "The newest frame and the value of `num-input-keys' when it was made.")

(defconst veilgate--quiet-time 0.5
  "Seconds without a key that end the keys typed for a question.
A question that ends without the user (it timed out, say) still gets
the keys the user is typing for it, until the user pauses this long.")

(defun veilgate--enqueue (conn kind)
  "Queue a question of KIND with the texts CONN has sent for it.
CONN is a connection's record.  The texts are the question's from now
on: the connection starts afresh."
  (let ((question (veilgate--question-make
                   conn kind (veilgate--connection-texts conn))))
    (setf (veilgate--connection-texts conn) nil
          (veilgate--connection-question conn) question)
    (setq veilgate--queue (nconc veilgate--queue (list question)))
    (veilgate--schedule)))

(defun veilgate--withdraw (question reason)
  "Mark that QUESTION ends without an answer, for REASON.
See `veilgate--question' for the reasons.  The question being asked
is ended by the dialog loop, which is told here and leaves it from
the command loop; a question that only waits in the queue has no loop
holding it, and is ended at once."
  (unless (veilgate--question-ending question)
    (setf (veilgate--question-ending question) reason))
  (pcase (veilgate--question-state question)
    ('queued (veilgate--end-question question 'withdrawn))
    ('asking (veilgate--poke))))

(defun veilgate--end-question (question outcome)
  "End QUESTION, for OUTCOME: `answered' or `withdrawn'.
Every question ends here, once, whatever the way: answered (with the
passphrase, OK, a cancel, an error or the answer that there is no
frame), or withdrawn (cancelled, timed out or given up by the
program, its caller gone, veilgate stopped or its mode turned off).
A question being asked has left the minibuffer and its frames before
it comes here (see `veilgate--leave-asking').  QUESTION leaves the
queue and its connection, which may ask the next one; its entry is
wiped and its texts dropped.  A withdrawal goes to *Messages*, unless
the question was asked and shown: the keys swallowed for it said so."
  (let ((conn (veilgate--question-connection question))
        (told (and (eq (veilgate--question-state question) 'asking)
                   (veilgate--question-shown question)
                   (not noninteractive)))
        (entry (veilgate--question-entry question)))
    (setq veilgate--queue (delq question veilgate--queue))
    (when (eq (veilgate--connection-question conn) question)
      (setf (veilgate--connection-question conn) nil))
    (when entry (fillarray entry 0))
    (veilgate--meter-end question)
    (setf (veilgate--question-texts question) nil
          (veilgate--question-entry question) nil
          (veilgate--question-state question) 'ended)
    (when (and (eq outcome 'withdrawn) (not told))
      (veilgate--say-withdrawn question))))

(defun veilgate--withdrawal-text (reason)
  "Return the words that explain a withdrawal for REASON."
  (pcase reason
    ('timeout "it timed out")
    ('superseded "the program gave up on it")
    ('ended "the program ended it")
    ('mode-off "veilgate-mode was turned off")
    ('stopped "veilgate was stopped")
    ('host-stopped "its host was stopped")
    (_ "the caller went away")))

(defun veilgate--say-withdrawn (question)
  "Say in *Messages* that QUESTION was withdrawn, and why.
While another question is open this stays out of the echo area: it
would cover that question."
  (let ((inhibit-message (and veilgate--question
                              (not (eq veilgate--question question))))
        ;; A confirmation being asked keeps its own texts out of the log.
        (message-log-max (default-toplevel-value 'message-log-max)))
    (message "veilgate: a dialog was withdrawn: %s"
             (veilgate--withdrawal-text (veilgate--question-ending question)))))

(defconst veilgate--status-shown "S SHOWN\n"
  "Status line that tells the program a question is on the screen.")

(defun veilgate--mark-shown (question)
  "Note that QUESTION is shown now; the first time, tell the program.
The program counts its answer time-out from then."
  (setf (veilgate--question-shown question) t)
  (veilgate--tell-shown question))

(defun veilgate--tell-shown (question)
  "Tell QUESTION's program, once, that its question is shown."
  (unless (veilgate--question-shown-sent question)
    (setf (veilgate--question-shown-sent question) t)
    (veilgate--send (veilgate--question-proc question) veilgate--status-shown)))

;;; Server

(defconst veilgate--max-line 65536
  "Longest request line accepted, in bytes, line feed not counted.
Room for a description of tens of kilobytes once escaped.")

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

(defconst veilgate--send-patience 0.05
  "Seconds a send may wait for its peer to read before the peer is dropped.
A peer that reads its answers never lets its socket fill, as every
answer is short: a send that has to wait at all means the peer has
stopped reading, and Emacs, which reads no key while it waits, must
not wait on it.")

(defconst veilgate--listen-queue 64
  "Connections the system holds for a listener until Emacs accepts them.")

(defconst veilgate--accept-rest 0.5
  "Seconds a listener rests after an accept failed.
An accept fails when Emacs has no descriptor left; the connection
stays in the listen queue and would fail again at once.")

(defconst veilgate--drop-texts
  '((questions . "ERR 83886337 Too many questions from this host wait\n")
    (buffered . "ERR 83886337 Too much sent without waiting for the answers\n")
    (unread . nil))
  "Why Emacs closes a connection past a bound, and the line its peer gets.
The bounds are those of a listener for a remote host (see
`veilgate--accept'): `questions' waiting from that host, `buffered'
bytes of one connection's requests not yet answered, and `unread'
answers, for a peer that stopped reading; that peer gets no line.")

(defconst veilgate--text-commands
  '(("SETTITLE" . title)
    ("SETDESC" . description)
    ("SETERROR" . error)
    ("SETPROMPT" . prompt)
    ("SETREPEAT" . repeat)
    ("SETREPEATERROR" . repeat-error)
    ("SETOK" . ok)
    ("SETCANCEL" . cancel)
    ("SETNOTOK" . notok)
    ("SETQUALITYBAR" . quality-bar)
    ("SETQUALITYBAR_TT" . quality-bar-tt)
    ("SETGENPIN" . genpin)
    ("SETGENPIN_TT" . genpin-tt))
  "Request words that store a text, and the key each text is kept under.")

(defconst veilgate--dialog-commands
  '(("GETPIN" . passphrase)
    ("CONFIRM" . confirm)
    ("MESSAGE" . message))
  "Request words that ask a question, and the kind of question each asks.")

(defconst veilgate--cancel-reasons
  '(("timeout" . timeout) ("gone" . gone) ("ended" . ended))
  "Reasons a CANCEL line gives, and the symbol each is kept as.")

(defconst veilgate--private-folder-forbidden-bits #o077
  "Mode bits a private folder must not have.
Group and others may neither read, write nor enter the socket's
folder.")

(defvar veilgate-listen-hook nil
  "Hook run once veilgate listens on its socket.")

(defvar veilgate-shutdown-hook nil
  "Hook run when veilgate stops listening and closes its connections.")

(defvar veilgate-accept-functions nil
  "Functions called with each new connection once it was greeted.
A connection that is no longer live then was closed before Emacs
could greet it.")

(defvar veilgate-origin-hint nil
  "Text that ends the line \"From HOST (over ssh)\" of a remote question.
The package for remote hosts names there the key that stops the host.")

(defvar veilgate--server nil
  "The listening process, or nil when not listening.")

(defvar veilgate--socket nil
  "File name of the socket `veilgate--server' listens on.")

(defvar veilgate--tmp-server nil
  "The listener where a program without TMPDIR looks, or nil.
See `veilgate-listen-without-tmpdir'.")

(defvar veilgate--tmp-socket nil
  "File name of the socket `veilgate--tmp-server' listens on.")

(defvar veilgate--connections nil
  "Open connections from the program.")

(defvar veilgate--stop-reason nil
  "Why the connections are being closed, when Emacs closes them.
A symbol: `mode-off' while `veilgate-mode' is turned off, `stopped'
while `veilgate-stop' runs.")

(defun veilgate-socket-file (&optional without-tmpdir)
  "Return the file name of the socket the program connects to.
It is the value of TMPDIR, even an empty one, or \"/tmp\" when TMPDIR
is not set (or WITHOUT-TMPDIR is non-nil), then \"/emacs\", the user
id and `veilgate-socket-name'."
  (format "%s/emacs%d/%s"
          (or (and (not without-tmpdir) (getenv "TMPDIR")) "/tmp")
          (user-real-uid) veilgate-socket-name))

(defun veilgate--listen (file)
  "Listen on FILE, in its private directory; return the listener."
  (veilgate--ensure-directory (directory-file-name (file-name-directory file)))
  (veilgate--clear-socket file)
  (with-file-modes #o700
    (make-network-process :name "veilgate"
                          :family 'local :service file
                          :server veilgate--listen-queue
                          :coding 'binary :noquery t
                          :filter #'veilgate--filter
                          :sentinel #'veilgate--sentinel
                          :log #'veilgate--accept)))

(defun veilgate--listen-without-tmpdir (file)
  "Also listen where a program without TMPDIR would connect, unless at FILE.
Return a note for the start message: where, or why not."
  (let ((other (veilgate-socket-file t)))
    (when (and veilgate-listen-without-tmpdir
               (not (equal (expand-file-name other) (expand-file-name file))))
      (condition-case err
          (progn
            (setq veilgate--tmp-server (veilgate--listen other)
                  veilgate--tmp-socket other)
            (format " and %s" other))
        (user-error
         (format " (not on %s: %s)" other (error-message-string err)))))))

(defun veilgate--ensure-directory (dir)
  "Create DIR with mode 0700 when missing, or check that it is safe.
Signal a `user-error' naming DIR and the reason when it is not a
directory, is not owned by the user, or has a mode bit of
`veilgate--private-folder-forbidden-bits'."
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
                  ((/= 0 (logand (file-modes dir 'nofollow)
                                 veilgate--private-folder-forbidden-bits))
                   (format "its mode %04o lets group or others in; \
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
directory is unsafe or another Emacs already listens there.  With
TMPDIR set, also listen where a program without it looks, as
`veilgate-listen-without-tmpdir' says."
  (interactive)
  (let ((file (veilgate-socket-file)))
    (if (and (process-live-p veilgate--server) (equal file veilgate--socket))
        (message "veilgate: already listening on %s" file)
      (veilgate--shutdown)
      (setq veilgate--server (veilgate--listen file))
      (setq veilgate--socket file)
      ;; What deals with a busy Emacs, when it is installed beside us.
      (require 'veilgate-busy nil t)
      (run-hooks 'veilgate-listen-hook)
      (add-hook 'kill-emacs-hook #'veilgate--shutdown)
      (add-hook 'server-after-make-frame-hook #'veilgate--frame-appeared)
      (add-hook 'after-make-frame-functions #'veilgate--frame-appeared)
      (add-hook 'delete-frame-functions #'veilgate--frame-deleted)
      (message "veilgate: listening on %s%s" file
               (or (veilgate--listen-without-tmpdir file) "")))))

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
        (tmp-server veilgate--tmp-server)
        (tmp-file veilgate--tmp-socket)
        (reason (or veilgate--stop-reason 'stopped)))
    (setq veilgate--server nil
          veilgate--socket nil
          veilgate--tmp-server nil
          veilgate--tmp-socket nil)
    (run-hooks 'veilgate-shutdown-hook)
    (remove-hook 'kill-emacs-hook #'veilgate--shutdown)
    (remove-hook 'server-after-make-frame-hook #'veilgate--frame-appeared)
    (remove-hook 'after-make-frame-functions #'veilgate--frame-appeared)
    (remove-hook 'delete-frame-functions #'veilgate--frame-deleted)
    (when veilgate--question
      (veilgate--withdraw veilgate--question reason))
    (when server
      (delete-process server))
    (veilgate--close-connections (copy-sequence veilgate--connections) reason)
    (setq veilgate--connections nil
          veilgate--queue nil)
    (when (and file (file-exists-p file))
      (delete-file file))
    (when tmp-server
      (delete-process tmp-server)
      (when (and tmp-file (file-exists-p tmp-file))
        (delete-file tmp-file)))))

(defun veilgate--close-connections (procs reason)
  "Close the connections PROCS; withdraw their questions for REASON.
The question being asked is only marked: the dialog loop ends it."
  (dolist (proc procs)
    (let ((question (veilgate--open-question proc)))
      (when question
        (veilgate--withdraw question reason)))
    (setq veilgate--connections (delq proc veilgate--connections))
    (delete-process proc)))

(defun veilgate--listener-connections (listener)
  "Return the open connections that came in on LISTENER."
  (seq-filter (lambda (proc)
                (eq listener (veilgate--connection-listener
                              (veilgate--connection-of proc))))
              veilgate--connections))

(defun veilgate--accept (server proc _message)
  "Greet PROC, a new connection to SERVER, and give it its record.
A listener for a remote host carries that host as its property
`veilgate-origin'; the record of each connection to it keeps it.

Such a listener also carries its bounds, which a user never meets
and a peer that floods Emacs always does: `veilgate-max-connections'
open at once, `veilgate-max-questions' waiting, and
`veilgate-max-buffered' bytes and `veilgate-max-requests' requests of
one connection not yet answered.  At its most connections the
listener stops accepting, and the ones that arrive wait in its listen
queue \(`veilgate--listen-queue') until one closes: Emacs holds a
handful of descriptors for the host however many connect.

PROC is nil when the accept failed (Emacs has no descriptor left, say):
the listener rests a moment (`veilgate--accept-rest') instead of
failing again at once, and nothing is said."
  (if (null proc)
      (veilgate--rest-listener server)
    (set-process-coding-system proc 'binary 'binary)
    (set-process-query-on-exit-flag proc nil)
    (process-put proc 'veilgate-connection
                 (veilgate--connection-make
                  proc (process-get server 'veilgate-origin) server))
    (push proc veilgate--connections)
    (veilgate--hold-listener-if-full server)
    (veilgate--send proc "OK veilgate.el ready\n")
    (run-hook-with-args 'veilgate-accept-functions proc)))

(defun veilgate--listener-full-p (listener)
  "Return non-nil when LISTENER has as many connections as it may hold."
  (let ((most (process-get listener 'veilgate-max-connections)))
    (and most (>= (length (veilgate--listener-connections listener)) most))))

(defun veilgate--hold-listener-if-full (listener)
  "Stop LISTENER accepting while it has its most connections."
  (when (veilgate--listener-full-p listener)
    (stop-process listener)))

(defun veilgate--rest-listener (listener)
  "Stop LISTENER accepting for `veilgate--accept-rest' seconds."
  (unless (process-get listener 'veilgate-resting)
    (process-put listener 'veilgate-resting t)
    (stop-process listener)
    (run-at-time veilgate--accept-rest nil #'veilgate--wake-listener
                 listener)))

(defun veilgate--wake-listener (listener)
  "Let LISTENER accept again, unless it rests or is full."
  (with-local-quit
    (process-put listener 'veilgate-resting nil)
    (veilgate--resume-listener listener)))

(defun veilgate--resume-listener (listener)
  "Let LISTENER accept again when it neither rests nor is full."
  (when (and (process-live-p listener)
             (eq (process-status listener) 'stop)
             (not (process-get listener 'veilgate-resting))
             (not (veilgate--listener-full-p listener)))
    (continue-process listener)))

(defun veilgate--send (proc text)
  "To PROC, send TEXT; a connection that went away is ignored.
A send that waits longer than `veilgate--send-patience' for the peer
to read drops the peer: Emacs reads no key while it waits."
  (when (process-live-p proc)
    (let ((watchdog (run-at-time veilgate--send-patience nil
                                 #'veilgate--drop-unread proc)))
      (unwind-protect
          (condition-case nil
              (process-send-string proc text)
            (error nil))
        (cancel-timer watchdog)))))

(defun veilgate--drop-unread (proc)
  "Drop PROC, whose peer does not read what Emacs sends it."
  (with-local-quit
    (let ((conn (veilgate--connection-of proc)))
      (when (and conn (process-live-p proc))
        (veilgate--drop conn 'unread)))))

(defun veilgate--drop (conn reason)
  "Close CONN, a connection past one of its bounds, for REASON.
See `veilgate--drop-texts' for the reasons and what the peer is told.
For a remote host, Emacs says once which host was cut off, in the
echo area while no question is open."
  (let ((proc (veilgate--connection-proc conn))
        (line (cdr (assq reason veilgate--drop-texts)))
        (listener (veilgate--connection-listener conn))
        (host (veilgate--connection-origin conn)))
    (when line
      (veilgate--flush conn)
      (veilgate--send proc line))
    (when (and host (processp listener)
               (not (process-get listener 'veilgate-cut-off-said)))
      (process-put listener 'veilgate-cut-off-said t)
      (let ((inhibit-message (and veilgate--question t)))
        (message "veilgate: cut off a connection from %s (over ssh): %s"
                 host
                 (pcase reason
                   ('questions "too many of its questions waited")
                   ('buffered "it sent too much without waiting for answers")
                   (_ "it does not read its answers")))))
    (veilgate--close-connections (list proc) 'gone)))

(defun veilgate--sentinel (proc _event)
  "Forget PROC once it is closed; withdraw its question when it has one.
A connection that closes without saying why was given up by its caller.
Its listener may accept again."
  (let ((conn (veilgate--connection-of proc)))
    (when (and conn (not (process-live-p proc)))
      (setq veilgate--connections (delq proc veilgate--connections))
      (setf (veilgate--connection-lines conn) nil)
      (let ((question (veilgate--connection-question conn)))
        (when question
          (veilgate--withdraw question (or veilgate--stop-reason 'gone))))
      (let ((listener (veilgate--connection-listener conn)))
        (when (processp listener)
          (veilgate--resume-listener listener))))))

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
  MESSAGE                             show a message with one button
  CANCEL <reason>                     the program gives up on the question
  NOP                                 do nothing
  BYE                                 close the connection

In <text>, line feed, carriage return and percent sign arrive as %0A,
%0D and %25.  Every request but CANCEL is answered with \"OK\" or an
\"ERR <number> <text>\" line; GETPIN sends \"D <data>\" lines with the
escaped passphrase before its \"OK\".  When a question is really shown
to the user, the status line \"S SHOWN\" goes out.  A line longer than
`veilgate--max-line' bytes is answered with an error and the rest of
it is dropped.

Dialogs are only queued here and asked later from a timer.  CANCEL
withdraws the question for the reason it gives: `timeout', `gone' or
`ended'.  Any other request that arrives while its connection's
question is still open means the program gave up waiting: the
question is withdrawn too.

A connection to a listener with bounds (see `veilgate--accept') that
holds more request bytes than its bound is closed."
  (let ((conn (veilgate--connection-of proc)))
    (veilgate--split-lines conn bytes)
    (veilgate--meter-take-answers conn)
    (when (veilgate--over-buffered-p conn)
      (veilgate--drop conn 'buffered))
    (let ((question (veilgate--connection-question conn))
          (next (car (veilgate--connection-lines conn))))
      (when (and question next)
        (veilgate--withdraw question (or (veilgate--cancel-reason next)
                                         'superseded))))
    (veilgate--drain conn)))

(defun veilgate--over-buffered-p (conn)
  "Return non-nil when CONN has more requests waiting than its listener's bound.
The bounds are on their bytes and on their count: each request costs
Emacs its work, and one read from a peer that floods brings thousands."
  (let* ((proc (veilgate--connection-proc conn))
         (most-bytes (process-get proc 'veilgate-max-buffered))
         (most-lines (process-get proc 'veilgate-max-requests))
         (lines (veilgate--connection-lines conn)))
    (or (and most-lines (> (length lines) most-lines))
        (and most-bytes
             (> (apply #'+ (length (veilgate--connection-partial conn))
                       (mapcar (lambda (line)
                                 (if (stringp line) (length line) 0))
                               lines))
                most-bytes)))))

(defun veilgate--too-many-questions-p (conn)
  "Return non-nil when CONN's listener has as many questions as it may.
They are the questions of its connections, waiting or being asked."
  (let ((most (process-get (veilgate--connection-proc conn)
                           'veilgate-max-questions))
        (listener (veilgate--connection-listener conn)))
    (and most
         (>= (seq-count (lambda (proc) (veilgate--open-question proc))
                        (veilgate--listener-connections listener))
             most))))

(defun veilgate--cancel-reason (line)
  "Return the reason LINE gives when it is a CANCEL line, else nil.
A CANCEL line without a reason that is known counts as `ended'."
  (when (and (stringp line)
             (string-match "\\`CANCEL\\(?: +\\(.*\\)\\)?\\'" line))
    (or (cdr (assoc (match-string 1 line) veilgate--cancel-reasons))
        'ended)))

(defun veilgate--split-lines (conn bytes)
  "Append the complete lines of BYTES, read on CONN, to its request list.
A line that grows beyond `veilgate--max-line' bytes is queued as the
symbol `too-long' and its bytes up to the next line feed are dropped."
  (let ((data (concat (veilgate--connection-partial conn) bytes))
        (dropping (veilgate--connection-dropping conn))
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
      (setf (veilgate--connection-partial conn) tail
            (veilgate--connection-dropping conn) dropping))
    (when items
      (setf (veilgate--connection-lines conn)
            (nconc (veilgate--connection-lines conn) (nreverse items))))))

(defun veilgate--drain (conn)
  "Answer CONN's waiting requests until one of them needs a dialog.
The answers to the requests at hand leave together, in one send, so
that the program, which sends a dialog's texts in one write, wakes
once for all of them rather than once for each.  They are sent before
a dialog is queued, before BYE closes the connection, and once the
requests at hand are answered.  These answers never carry a secret:
the passphrase is sent by the dialog, not from here."
  ;; Sending the answers may run this filter again; the outer loop then
  ;; answers the new lines too, in order.
  (unless (veilgate--connection-draining conn)
    (setf (veilgate--connection-draining conn) t)
    (unwind-protect
        (let ((proc (veilgate--connection-proc conn))
              item)
          (while (progn
                   (while (and (process-live-p proc)
                               (not (veilgate--connection-question conn))
                               (setq item (pop (veilgate--connection-lines
                                                conn))))
                     (veilgate--handle conn item))
                   (veilgate--flush conn)
                   (and (process-live-p proc)
                        (not (veilgate--connection-question conn))
                        (veilgate--connection-lines conn)))))
      ;; After an error, what was answered before it still goes out.
      (veilgate--flush conn)
      (setf (veilgate--connection-draining conn) nil))))

(defun veilgate--reply (conn text)
  "For CONN, add TEXT to the answers its requests at hand get in one send.
`veilgate--flush' sends them."
  (push text (veilgate--connection-replies conn)))

(defun veilgate--flush (conn)
  "Send the answers gathered for CONN in one send, in the order given."
  (let ((replies (veilgate--connection-replies conn)))
    (when replies
      (setf (veilgate--connection-replies conn) nil)
      (veilgate--send (veilgate--connection-proc conn)
                      (apply #'concat (nreverse replies))))))

(defun veilgate--handle (conn line)
  "From CONN, answer the request LINE, or queue its dialog.
The answers are gathered with `veilgate--reply'; those gathered so far
are sent before a question is queued and before BYE closes."
  (if (eq line 'too-long)
      (veilgate--reply conn veilgate--reply-too-long)
    (let* ((blank (string-search " " line))
           (word (substring line 0 blank))
           (arg (if blank (substring line (1+ blank)) ""))
           (key (cdr (assoc word veilgate--text-commands)))
           (kind (cdr (assoc word veilgate--dialog-commands))))
      (cond
       (key
        (setf (alist-get key (veilgate--connection-texts conn))
              (veilgate--unescape arg))
        (veilgate--reply conn "OK\n"))
       ((and kind (veilgate--too-many-questions-p conn))
        (veilgate--drop conn 'questions))
       (kind
        ;; The answers to the texts go before the question is asked.
        (veilgate--flush conn)
        (veilgate--enqueue conn kind)
        ;; A remote program is told at once: told when the user sees
        ;; it, it would learn how long the user spent on the questions
        ;; before it, local ones included.
        (when (veilgate--connection-origin conn)
          (veilgate--tell-shown (veilgate--connection-question conn))))
       ;; The question it gave up on has ended already: nothing to say.
       ((equal word "CANCEL"))
       ((equal word "NOP")
        (veilgate--reply conn "OK\n"))
       ((equal word "BYE")
        (veilgate--reply conn "OK\n")
        (veilgate--flush conn)
        (delete-process (veilgate--connection-proc conn)))
       (t
        (veilgate--reply conn veilgate--reply-unknown))))))

(defun veilgate--unescape (arg)
  "Return the bytes of ARG with each %XX replaced by the byte it names."
  (let* ((n (length arg))
         (bytes (make-string n 0))
         (i 0) (j 0))
    (while (< i n)
      (let ((c (aref arg i)))
        (if (and (= c ?%) (< (+ i 2) n)
                 (veilgate--hex-digit (aref arg (1+ i)))
                 (veilgate--hex-digit (aref arg (+ i 2))))
            (progn (aset bytes j (+ (* 16 (veilgate--hex-digit (aref arg (1+ i))))
                                    (veilgate--hex-digit (aref arg (+ i 2)))))
                   (setq i (+ i 3)))
          (aset bytes j c)
          (setq i (1+ i)))
        (setq j (1+ j))))
    (substring bytes 0 j)))

(defun veilgate--hex-digit (c)
  "Return the value of C as a hexadecimal digit, or nil."
  (cond ((<= ?0 c ?9) (- c ?0))
        ((<= ?a c ?f) (+ 10 (- c ?a)))
        ((<= ?A c ?F) (+ 10 (- c ?A)))))

;;; The dialog loop

(defun veilgate--schedule ()
  "Make sure the queued dialogs are asked soon from the command loop."
  (unless (timerp veilgate--timer)
    (setq veilgate--timer (run-at-time 0 nil #'veilgate--run-queue))))

(defun veilgate--poke ()
  "Let the command loop end or move the dialog being asked."
  (run-at-time 0 nil #'veilgate--interrupt-if-due))

(defun veilgate--interrupt-if-due ()
  "Leave the question being asked when it was withdrawn."
  (when (and veilgate--asking veilgate--question
             (veilgate--question-ending veilgate--question))
    (throw 'veilgate--interrupt 'withdrawn)))

(defun veilgate--frame-appeared (&optional frame)
  "Ask the dialogs that wait for a frame, now that FRAME appeared.
A question open on another frame moves to FRAME: the user just opened
it, and while the question is open Emacs reads no keys from FRAME's
terminal."
  (when (framep frame)
    (setq veilgate--new-frame (cons frame num-input-keys)))
  (let ((frame (or frame (car veilgate--new-frame))))
    (when (and veilgate--question (framep frame))
      (run-at-time 0 nil #'veilgate--move-if-due frame)))
  (when veilgate--queue
    (veilgate--schedule)))

(defun veilgate--move-if-due (frame)
  "Leave the question being asked, to ask it again on FRAME, a new frame."
  (when (and veilgate--asking veilgate--question
             (not (eq frame (veilgate--question-frame veilgate--question)))
             (veilgate--frame-usable-p frame))
    (throw 'veilgate--interrupt frame)))

(defun veilgate--frame-deleted (frame)
  "Ask the dialog shown on FRAME again elsewhere: FRAME is being deleted."
  (when (and veilgate--question
             (eq frame (veilgate--question-frame veilgate--question)))
    (run-at-time 0 nil #'veilgate--reask-if-due frame)))

(defun veilgate--reask-if-due (frame)
  "Leave the question being asked when FRAME, its frame, is gone."
  (when (and veilgate--asking veilgate--question
             (eq frame (veilgate--question-frame veilgate--question))
             (not (frame-live-p frame)))
    (throw 'veilgate--interrupt 'reask)))

(defvar veilgate-hold-functions nil
  "Functions that may hold a queued question back for a while.
Each is called with the question and returns the seconds it is still
held, or nil.  A held question stays in the queue while the ones
after it are asked.")

(defvar veilgate-cancel-functions nil
  "Functions called with each question the user cancelled.")

(defun veilgate--next-question ()
  "Take the first queued question not held back out of the queue.
When every question is held back, return nil and ask again once the
first hold ends."
  (let ((wait nil) found)
    (dolist (question veilgate--queue)
      (unless found
        (let ((held (run-hook-with-args-until-success
                     'veilgate-hold-functions question)))
          (if (and (numberp held) (> held 0))
              (setq wait (min held (or wait held)))
            (setq found question)))))
    (cond (found (setq veilgate--queue (delq found veilgate--queue)))
          (wait (run-at-time wait nil #'veilgate--schedule)))
    found))

(defun veilgate--run-queue ()
  "Ask the queued questions one after the other."
  (setq veilgate--timer nil)
  ;; A timer that fires while a question is open leaves the queue to the
  ;; loop that asks it.
  (unless veilgate--question
    (let (question)
      (while (and (setq question (veilgate--next-question))
                  (if (process-live-p (veilgate--question-proc question))
                      (veilgate--run-dialog question)
                    ;; Its connection closed; the sentinel has not run yet.
                    (veilgate--withdraw question (or veilgate--stop-reason
                                                     'gone))
                    t))))))

(defvar veilgate-before-dialog-hook nil
  "Hook run before each question is asked.")

(defun veilgate--run-dialog (question)
  "Ask QUESTION, and end it or put it back in the queue.
The answer is sent, the cancel answer is sent, or the question is
withdrawn because the program gave up or veilgate stopped: it ends,
in `veilgate--end-question'.  A non-local exit that is none of these
\(for example the editor server's function `top-level') puts the
question back at the head of the queue, to be asked again, and so
does a question that waits for a frame.  Whatever the way out, the
question leaves the minibuffer and its frames first (see
`veilgate--leave-asking').  Return nil when the question waits for a
frame, so that the queue stops; non-nil otherwise."
  (let ((conn (veilgate--question-connection question))
        outcome)
    (run-hooks 'veilgate-before-dialog-hook)
    (setf (veilgate--question-state question) 'asking)
    (setq veilgate--question question)
    (veilgate--apart-from-macros
     (lambda ()
       (unwind-protect
           (setq outcome (veilgate--ask-until-done question))
         (veilgate--leave-asking question)
      (cond
       ((eq outcome 'wait)
        (veilgate--requeue question))
       (outcome
        (veilgate--end-question question outcome))
       ;; Neither answered nor withdrawn: ask it again soon.
       ((and (process-live-p (veilgate--connection-proc conn))
             (not (veilgate--question-ending question)))
        (veilgate--say-interrupted question)
        (veilgate--requeue question)
        ;; Once Emacs is idle: whatever interrupted the question (the
        ;; editor server opening a frame, say) has finished by then.
        (run-with-idle-timer 0.1 nil #'veilgate--schedule))
       (t
        ;; Its connection closed before the sentinel could say so.
        (unless (veilgate--question-ending question)
          (setf (veilgate--question-ending question)
                (or veilgate--stop-reason 'gone)))
        (veilgate--end-question question 'withdrawn))))))
    (unless (eq outcome 'wait)
      (veilgate--drain conn))
    (not (eq outcome 'wait))))

(defconst veilgate--interrupted-words
  "The question was interrupted and is asked afresh: what was typed at it \
was dropped.  Keys typed before you pause are dropped too: type the whole \
passphrase again."
  "The notice of a question asked again after a non-local exit.")

(defun veilgate--say-interrupted (question)
  "Note that QUESTION was interrupted, and say so now and when it is asked again.
Other Lisp left it with a non-local exit (a throw, an error, the
editor server's function `top-level'); nothing typed at it was sent."
  (setf (veilgate--question-interrupted question) t)
  (when (eq (veilgate--question-kind question) 'passphrase)
    (setf (veilgate--question-notice question) veilgate--interrupted-words))
  (unless noninteractive
    (let ((message-log-max nil))
      (message "veilgate: the question was interrupted; it is asked again"))))

;;;; Keyboard macros

(defun veilgate--apart-from-macros (ask)
  "Call ASK, which asks a question, apart from any keyboard macro.
A macro being run never types into the question: its keys come from
the user, and the macro is stopped afterwards, with a message.  A
macro being defined goes on once the question is done, without the
keys typed for it (`discard-input' would end it, too)."
  (let ((running executing-kbd-macro))
    (prog1 (let ((executing-kbd-macro nil)
                 (defining-kbd-macro nil))
             (funcall ask))
      (when running (veilgate--stop-macro)))))

(defun veilgate--stop-macro ()
  "Stop the keyboard macro that was running when a question opened."
  (setq executing-kbd-macro-index (length executing-kbd-macro)
        quit-flag t)
  (run-with-idle-timer
   0 nil #'message
   "veilgate: a question opened while a keyboard macro ran; the macro was \
stopped"))

(defun veilgate--requeue (question)
  "Put QUESTION, which was being asked, back at the head of the queue."
  (setf (veilgate--question-state question) 'queued)
  (push question veilgate--queue))

(defun veilgate--leave-asking (question)
  "Take QUESTION, which was being asked, off the frames and the keyboard.
What the other frames were told goes, and so does the input pending
now: it was typed while the question was open.  Nothing here may keep
the question from ending or being asked again: a failure to tidy up a
frame must not leave the queue stuck."
  (let ((frame (veilgate--question-frame question)))
    (condition-case nil (veilgate--clear-notices question frame) (error nil))
    (unless noninteractive
      (condition-case nil (veilgate--drop-pending-input) (error nil)))
    (setq veilgate--question nil)
    (setf (veilgate--question-frame question) nil)))

(defun veilgate--ask-until-done (question)
  "Ask QUESTION until it is answered or withdrawn.
Return `answered', `withdrawn' or `wait'.  A question withdrawn after
it was shown swallows the keys still typed for it, here, while it
keeps the next question from opening.  Garbage collection, held off
once a passphrase is entered, comes back once its answer is sent and
wiped."
  (let ((outcome nil) (frame nil)
        (gc-cons-threshold gc-cons-threshold)
        (gc-cons-percentage gc-cons-percentage))
    (while (not outcome)
      (let ((result
             (catch 'veilgate--interrupt
               (let ((veilgate--asking t))
                 (veilgate--ask-once question frame))))
            (ending (veilgate--question-ending question)))
        (cond
         (ending
          (when (stringp result) (clear-string result))
          ;; A batch Emacs reads no keys from a user.
          (when (and (veilgate--question-shown question) (not noninteractive))
            (veilgate--swallow-keys question))
          (setq outcome 'withdrawn))
         ((eq result 'wait) (setq outcome 'wait))
         ((stringp result)
          (when (equal result veilgate--reply-cancelled)
            (run-hook-with-args 'veilgate-cancel-functions question))
          (veilgate--send (veilgate--question-proc question) result)
          (clear-string result)
          (setq outcome 'answered))
         ((framep result) (setq frame result))
         ;; `reask' and anything else: ask again on the best frame.
         (t (setq frame nil)))))
    outcome))

(defun veilgate--ask-once (question frame)
  "Ask QUESTION once, preferably on FRAME, and return the result.
The result is the answer to send (a string), `wait' when the question
waits for a frame, or a frame to ask it again on."
  (let ((frame (or (and (veilgate--frame-usable-p frame) frame)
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
          (let ((use-dialog-box nil)
                (asked-on (veilgate--question-asked-on question))
                (max-mini-window-height (veilgate--room frame)))
            (veilgate--bring-up frame)
            (setf (veilgate--question-frame question) frame
                  ;; A question that moved to another frame, or was
                  ;; interrupted, is not answered by the first key typed
                  ;; where it now shows: that key may have been meant for
                  ;; something else.
                  (veilgate--question-moved question)
                  (or (veilgate--question-interrupted question)
                      (and asked-on (not (eq asked-on frame))))
                  (veilgate--question-interrupted question) nil
                  (veilgate--question-asked-on question) frame)
            (veilgate--notify-elsewhere question frame)
            (pcase (veilgate--question-kind question)
              ('passphrase (veilgate--ask-passphrase question))
              ('message (veilgate--ask-message question))
              (_ (veilgate--ask-confirmation question))))
        (error
         (display-warning
          'veilgate
          (format "A dialog failed and was answered with an error: %s"
                  (error-message-string err))
          :error)
         (copy-sequence veilgate--reply-general-error)))))))

;;; Keys that belong to a question

(defun veilgate--drop-pending-input ()
  "Drop the input pending now; it was typed while a question was open.
While the minibuffer is active on one terminal, Emacs holds the keys
typed on the others and hands them on once it exits; they were meant
for the question, or typed blind in a frame that was not asking, and
must not reach a buffer.  What is pending when the question ends is
exactly those keys (and any the user typed at the question after its
last key); what comes later is the user's again."
  (let ((inhibit-quit t) (n 0) (before (recent-keys)))
    (while (and (< n 10000) (input-pending-p) (read-event nil nil 0))
      (setq n (1+ n)))
    (discard-input)
    (setq quit-flag nil)
    ;; The dropped keys leave the record of recent keys too.
    (when (> n 0)
      (veilgate--forget-keys before))))

(defun veilgate--swallow-keys (question)
  "Discard the keys still typed for QUESTION, which ended without the user.
The user may go on typing a passphrase that nobody asks for any more;
those keys are read and dropped until the user pauses for
`veilgate--quiet-time' seconds, and the echo area says so.  Only then
may the next question open."
  (let ((inhibit-quit t)
        (why (veilgate--withdrawal-text (veilgate--question-ending question)))
        (deadline (+ (float-time) 60))
        (n 0))
    (message "veilgate: a dialog was withdrawn: %s; \
keys typed for it are discarded" why)
    (while (and (< (float-time) deadline)
                (read-event nil nil veilgate--quiet-time))
      (setq n (1+ n)))
    (discard-input)
    (setq quit-flag nil)
    (veilgate--forget-keys nil)
    (when (> n 0)
      (message "veilgate: a dialog was withdrawn: %s; \
%d key%s typed for it discarded" why n (if (= n 1) "" "s")))))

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
                           (when (and veilgate--question
                                      (eq frame (veilgate--question-frame
                                                 veilgate--question)))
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

(defun veilgate--notify-elsewhere (question frame)
  "Tell the user that QUESTION waits on FRAME.
The echo areas of the other client frames say so, and QUESTION keeps
them as the frames it noticed; a graphical FRAME without the input
focus also gets a desktop notification."
  (unless noninteractive
    (dolist (other (frame-list))
      (when (and (not (eq other frame))
                 (veilgate--frame-usable-p other)
                 (not (eq (frame-terminal other) (frame-terminal frame))))
        (push other (veilgate--question-noticed question))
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

(defun veilgate--clear-notices (question asked-on)
  "Clear what the frames QUESTION noticed were told.
Clear the urgency hint of ASKED-ON, the frame it was asked on, too."
  (let ((frames (veilgate--question-noticed question)))
    (setf (veilgate--question-noticed question) nil)
    (when (frame-live-p asked-on)
      (veilgate--urgency asked-on nil))
    (dolist (frame frames)
      (when (frame-live-p frame)
        (condition-case nil
            (with-selected-frame frame
              (let ((message-log-max nil))
                (message nil)))
          (error nil))))))

;;; Texts

(defun veilgate--text (texts key)
  "From TEXTS, return the text stored under KEY, decoded, or nil."
  (let ((bytes (alist-get key texts)))
    (and bytes (decode-coding-string bytes 'utf-8-unix))))

(defconst veilgate--marked-classes
  '((format (#x00AD . #x00AD) (#x034F . #x034F) (#x180E . #x180E)
            (#x200B . #x200D) (#x2060 . #x2064) (#x206A . #x206F)
            (#xFEFF . #xFEFF) (#xFFF9 . #xFFFB) (#x1BCA0 . #x1BCA3)
            (#x1D173 . #x1D17A))
    (control (#x0000 . #x0008) (#x000B . #x001F) (#x007F . #x009F)
             (#x2028 . #x2029))
    (bidirectional (#x061C . #x061C) (#x200E . #x200F) (#x202A . #x202E)
                   (#x2065 . #x2069))
    (tag (#xE0000 . #xE007F))
    (variation-selector (#x180B . #x180D) (#x180F . #x180F)
                        (#xFE00 . #xFE0F) (#xE0100 . #xE01EF))
    (invisible-filler (#x115F . #x1160) (#x17B4 . #x17B5) (#x2800 . #x2800)
                      (#x3164 . #x3164) (#xFFA0 . #xFFA0)))
  "Characters shown as a mark, by class: each class and its code point ranges.
Format characters that draw nothing (soft hyphen, zero-width space
and the like), control characters other than tab and line feed,
bidirectional controls, tag characters, variation selectors and the
letters drawn as blank space are drawn as nothing or change how the
text around them is drawn: in a text the program sends they would
hide text, fake a line or show it reversed.  Each range is
\(FIRST . LAST), both included.")

(defconst veilgate--controls-regexp
  (concat "["
          (mapconcat (lambda (range)
                       (if (= (car range) (cdr range))
                           (string (car range))
                         (string (car range) ?- (cdr range))))
                     (apply #'append (mapcar #'cdr veilgate--marked-classes))
                     "")
          "]")
  "Regexp matching one character of `veilgate--marked-classes'.")

(defun veilgate--visible (text)
  "Return TEXT with each of its marked characters shown as a mark.
See `veilgate--marked-classes'; U+202E, for example, shows as
\"<U+202E>\".  Nil stays nil."
  (and text
       (replace-regexp-in-string
        veilgate--controls-regexp
        (lambda (c) (format "<U+%04X>" (aref c 0)))
        text t t)))

(defun veilgate--screen-lines (text width)
  "Return how many screen lines TEXT takes in a window WIDTH columns wide."
  (let ((n 0))
    (dolist (line (split-string text "\n"))
      (setq n (+ n (max 1 (ceiling (string-width line) (max 1 width))))))
    n))

(defun veilgate--room (frame)
  "Return how many lines the minibuffer of FRAME may take for a question.
That is every line but those the windows of the frame need at the
least.  A batch Emacs prints the question whole."
  (if noninteractive
      most-positive-fixnum
    (let* ((mini (minibuffer-window frame))
           (frame (window-frame mini))
           (root (frame-root-window frame)))
      (max 1 (- (+ (window-total-height root) (window-total-height mini))
                (window-min-size root))))))

(defun veilgate--columns (frame)
  "Return how many columns of FRAME's minibuffer a line of text may fill.
The last column is left to the mark of a continued line."
  (max 10 (1- (frame-width (window-frame (minibuffer-window frame))))))

(defconst veilgate--cut-ellipsis "\u2026"
  "Mark that ends a text that was cut to fit.")

(defconst veilgate--cut-ellipsis-plain "..."
  "Mark that ends a text that was cut, where the ellipsis cannot be drawn.")

(defun veilgate--ellipsis ()
  "Return the mark that ends a text that was cut."
  (if (char-displayable-p (aref veilgate--cut-ellipsis 0))
      veilgate--cut-ellipsis
    veilgate--cut-ellipsis-plain))

(defun veilgate--cut (text lines width)
  "Return TEXT cut to LINES screen lines of WIDTH columns.
A text that was cut ends in an ellipsis, on its last line kept."
  (if (<= (veilgate--screen-lines text width) lines)
      text
    (let ((ellipsis (veilgate--ellipsis))
          (left (max 1 lines))
          kept)
      (catch 'full
        (dolist (line (split-string text "\n"))
          (let ((n (max 1 (ceiling (string-width line) width))))
            (if (<= n left)
                (progn (push line kept)
                       (setq left (- left n)))
              (when (> left 0)
                (push (truncate-string-to-width line (* left width)) kept))
              (throw 'full nil))
            (when (= left 0) (throw 'full nil)))))
      (let* ((last (or (car kept) ""))
             (n (max 1 (ceiling (string-width last) width)))
             (fits (- (* n width) (string-width ellipsis))))
        (setcar (or kept (setq kept (list "")))
                (concat (truncate-string-to-width last fits) ellipsis)))
      (string-join (nreverse kept) "\n"))))

(defun veilgate--one-line (text)
  "Return TEXT on one line, hidden characters and line feeds made visible.
A prompt or a label is one line; line feeds in it could push the
rest of the question off the screen.  Nil stays nil."
  (and text
       (replace-regexp-in-string "\n" "<U+000A>" (veilgate--visible text) t t)))

(defun veilgate--cut-middle (text width)
  "Return TEXT cut to WIDTH columns by leaving out its middle.
Both ends stay: a title names the program that asks at its start, and
an ssh command line the host at its end.  The whole text is kept as
the `help-echo' of the cut one, and shown with
\\[veilgate-show-title]."
  (if (<= (string-width text) width)
      text
    (let* ((ellipsis (veilgate--ellipsis))
           (room (max 2 (- width (string-width ellipsis))))
           (head (truncate-string-to-width text (- room (/ room 3))))
           (tail-width (- room (string-width head)))
           (tail (let ((i (length text)))
                   (while (and (> i 0)
                               (<= (string-width (substring text (1- i)))
                                   tail-width))
                     (setq i (1- i)))
                   (substring text i))))
      (propertize (concat head ellipsis tail) 'help-echo text))))

(defun veilgate--fixed-lines (question width)
  "Return the lines QUESTION's origin, title and notice take at WIDTH.
They keep their lines whatever else the question holds."
  (let ((host (veilgate--connection-origin
               (veilgate--question-connection question)))
        (notice (veilgate--question-notice question)))
    (+ (if host (veilgate--screen-lines (veilgate--origin-line host) width) 0)
       (if (veilgate--question-title question) 1 0)
       (if notice (veilgate--screen-lines notice width) 0))))

(defun veilgate--origin-line (host)
  "Return the line naming HOST as where a question came from.
It ends with `veilgate-origin-hint'."
  (concat (format "From %s (over ssh)" (veilgate--one-line host))
          veilgate-origin-hint))

(defun veilgate--question-title (question)
  "Return the title of QUESTION, hidden characters made visible, or nil."
  (let ((title (veilgate--visible
                (veilgate--text (veilgate--question-texts question) 'title))))
    (and title (not (string-empty-p title)) title)))

(defun veilgate--fit-prompt (question prompt)
  "Return PROMPT, one line already, cut to its share of QUESTION's frame.
A prompt takes at most half of the lines the origin, the title and
the notice leave, and at least one."
  (let* ((frame (or (veilgate--question-frame question) (selected-frame)))
         (width (veilgate--columns frame))
         (share (max 1 (/ (- (veilgate--room frame)
                             (veilgate--fixed-lines question width))
                          2))))
    (veilgate--cut prompt share width)))

(defun veilgate--head-hidden-p (window event)
  "Return non-nil when the start of the question in WINDOW is off screen.
The start is the origin line or the title: no key but EVENT
\\[keyboard-quit] counts while it cannot be seen.  The window is
scrolled back to it."
  (let ((start (with-current-buffer (window-buffer window) (point-min))))
    (unless (or (eq event ?\C-g) (pos-visible-in-window-p start window))
      (set-window-start window start)
      t)))

(defun veilgate--header (question error-text prompt)
  "Return the lines that show QUESTION above PROMPT.
They are, in this order: for a question that came from a remote host,
the line \"From HOST (over ssh)\" in the `veilgate-origin' face, which
Emacs writes itself and nothing the program sends can remove; the
title on one line (in bold), the description, ERROR-TEXT in the
`error' face, and the question's notice.  Each text may be nil.
PROMPT, fitted already (see `veilgate--fit-prompt'), only counts: the
origin, the title and the notice keep their lines, and the error text
and the description share what PROMPT leaves, cut with an ellipsis,
each keeping at least one line.  A title too long for its line keeps
both ends (see `veilgate--cut-middle').  A frame too small for these
lines signals an error, which refuses the question with its reason.
Hidden characters show as marks (see `veilgate--visible')."
  (let* ((texts (veilgate--question-texts question))
         (frame (or (veilgate--question-frame question) (selected-frame)))
         (width (veilgate--columns frame))
         (room (veilgate--room frame))
         (nonempty (lambda (s) (and s (not (string-empty-p s)) s)))
         (title (veilgate--question-title question))
         (description
          (funcall nonempty
                   (veilgate--visible
                    (let ((d (veilgate--text texts 'description)))
                      (and d (string-trim-right d "\n+"))))))
         (error-text (funcall nonempty (veilgate--visible error-text)))
         (notice (veilgate--question-notice question))
         (host (veilgate--connection-origin
                (veilgate--question-connection question)))
         (origin (and host (veilgate--origin-line host)))
         (left (- room
                  (veilgate--fixed-lines question width)
                  (veilgate--screen-lines (or prompt "") width)))
         (least (+ (if description 1 0) (if error-text 1 0))))
    (when (< left least)
      (error "The frame is too small to show who asks: the question needs \
%d lines, the minibuffer may take %d" (+ (- room left) least) room))
    (when title
      (setq title (veilgate--cut-middle
                   (replace-regexp-in-string "\n" "<U+000A>" title t t)
                   width)))
    (when error-text
      (setq error-text (veilgate--cut error-text
                                      (max 1 (- left (if description 1 0)))
                                      width))
      (setq left (- left (veilgate--screen-lines error-text width))))
    (when description
      (setq description (veilgate--cut description (max 1 left) width)))
    (concat (and origin
                 (concat (propertize origin 'face 'veilgate-origin) "\n"))
            (and title (concat (propertize title 'face 'bold) "\n"))
            (and description (concat description "\n"))
            (and error-text
                 (concat (propertize error-text 'face 'error) "\n"))
            (and notice (concat (propertize notice 'face 'warning) "\n")))))

(defun veilgate--prompt-text (label default)
  "Return LABEL, or DEFAULT when LABEL is nil or empty, ready as a prompt.
It is one line (see `veilgate--one-line')."
  (let ((text (veilgate--one-line
               (if (and label (not (string-empty-p label))) label default))))
    (if (string-match-p "[[:space:]]\\'" text) text (concat text " "))))

(defun veilgate-show-title ()
  "Show the whole title of the open question, which its line may cut.
In a confirmation or a message, \"?\" runs this."
  (interactive)
  (let ((title (and veilgate--question
                    (veilgate--question-title veilgate--question))))
    ;; Shown without a word in the echo area, which would hide the
    ;; question and make it be asked afresh.
    (with-current-buffer (get-buffer-create "*veilgate title*")
      (let ((inhibit-read-only t))
        (erase-buffer)
        (insert (or title "The open question has no title."))
        (special-mode))
      (display-buffer (current-buffer)))))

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

(defvar-local veilgate--entry-rehide nil
  "Non-nil in the passphrase minibuffer when its entry must be hidden again.
A `read-passwd' that opened over it and closed leaves Emacs's own
hiding off; the entry's next command hides it again.")

(defvar-local veilgate--entry-shown nil
  "Non-nil in the passphrase minibuffer while its entry is shown.")

;;;; The entry's keys

;; The entry's keymap is the first of `overriding-terminal-local-map'
;; while the entry is the innermost minibuffer, above every other map:
;; a search, a prefix argument or a modal map that was active when the
;; question opened never sees the entry's keys.  Each key the entry
;; knows has its own command here; any other key does nothing, and an
;; event that is not a key (a click elsewhere, a switch to another
;; frame) does what it does outside the entry.

(defun veilgate--entry-keys ()
  "Return the keys of the passphrase entry and their commands, as an alist."
  `(("\t" . veilgate-toggle-passphrase)
    ("\r" . veilgate-enter-passphrase)
    ("\n" . veilgate-enter-passphrase)
    ([return] . veilgate-enter-passphrase)
    ([kp-enter] . veilgate-enter-passphrase)
    ("\C-g" . abort-recursive-edit)
    ("\d" . delete-backward-char)
    ([backspace] . delete-backward-char)
    ("\C-d" . delete-char)
    ([deletechar] . delete-char)
    ([delete] . delete-char)
    ("\C-a" . veilgate-entry-beginning)
    ([home] . veilgate-entry-beginning)
    ("\C-e" . end-of-line)
    ([end] . end-of-line)
    ("\C-f" . forward-char)
    ([right] . forward-char)
    ("\C-b" . backward-char)
    ([left] . backward-char)
    ("\C-k" . veilgate-entry-delete-to-end)
    ("\C-u" . veilgate-entry-delete-all)
    ("\C-w" . veilgate-entry-delete-word-backward)
    ([?\M-\d] . veilgate-entry-delete-word-backward)
    ([C-backspace] . veilgate-entry-delete-word-backward)
    ([?\M-d] . veilgate-entry-delete-word-forward)
    ([C-delete] . veilgate-entry-delete-word-forward)
    ([xterm-paste] . veilgate-paste-passphrase)
    ("\C-y" . veilgate-yank-passphrase)
    ([S-insert] . veilgate-yank-passphrase)
    ([mouse-2] . veilgate-yank-primary)))

(defun veilgate--entry-map-make ()
  "Return a keymap for the passphrase entry, from `veilgate--entry-keys'.
Printing characters insert themselves; a key bound nowhere in it
runs `veilgate-entry-other-event'."
  (let ((map (make-keymap))
        (meta (make-sparse-keymap)))
    (set-char-table-range (nth 1 map) (cons ?\s (max-char))
                          #'self-insert-command)
    (define-key map [t] #'veilgate-entry-other-event)
    ;; Meta keys typed on a terminal arrive as ESC and the key.  ESC [
    ;; and ESC O stay unbound: they start what a terminal sends for a
    ;; function key or a bracketed paste, which Emacs decodes first.
    (dotimes (c (- ?~ ?\s -1))
      (unless (memq (+ ?\s c) '(?\[ ?O))
        (define-key meta (vector (+ ?\s c)) #'veilgate-entry-other-event)))
    (define-key map (vector meta-prefix-char) meta)
    (pcase-dolist (`(,key . ,command) (veilgate--entry-keys))
      (define-key map key command))
    map))

(defvar veilgate-passphrase-map (veilgate--entry-map-make)
  "Keymap of the passphrase entry.
It is put over every other keymap while the entry is the innermost
minibuffer (see `veilgate--entry-keys').")

(defvar veilgate-entry-key-alists nil
  "Keymaps of other parts of the package that the passphrase entry takes.
A list of variables, each of whose values is an alist of the form of
`emulation-mode-map-alists' entries; their keymaps come before the
entry's own while the entry is open.")

(defun veilgate--package-key-p ()
  "Return non-nil when the keys of this command are those of another part.
Such a key (see `veilgate-entry-key-alists') is typed on purpose, as
\[keyboard-quit] is: the entry's guard lets it through."
  (let ((keys (this-command-keys-vector)))
    (and (> (length keys) 0)
         (seq-some (lambda (var)
                     (seq-some (lambda (entry)
                                 (commandp (lookup-key (cdr entry) keys)))
                               (symbol-value var)))
                   veilgate-entry-key-alists))))

(defvar veilgate--entry-keymap nil
  "The keymap put over every other while a passphrase entry is open, or nil.")

(defun veilgate--entry-keymap-on ()
  "Put the entry's keymap over every other one."
  (veilgate--entry-keymap-off)
  (setq veilgate--entry-keymap
        (make-composed-keymap
         (append (mapcar #'cdr (apply #'append
                                      (mapcar #'symbol-value
                                              veilgate-entry-key-alists)))
                 (list veilgate-passphrase-map))))
  (internal-push-keymap veilgate--entry-keymap 'overriding-terminal-local-map))

(defun veilgate--entry-keymap-add (map)
  "Put MAP over the keymap of the open entry, for as long as it is open."
  (when veilgate--entry-keymap
    (internal-pop-keymap veilgate--entry-keymap 'overriding-terminal-local-map)
    (setq veilgate--entry-keymap
          (make-composed-keymap (list map) veilgate--entry-keymap))
    (internal-push-keymap veilgate--entry-keymap
                          'overriding-terminal-local-map)))

(defun veilgate--entry-keymap-off ()
  "Take the entry's keymap away from over the other ones."
  (when veilgate--entry-keymap
    (internal-pop-keymap veilgate--entry-keymap 'overriding-terminal-local-map)
    (setq veilgate--entry-keymap nil)))

(defun veilgate--entry-translated-key (event)
  "Return the key EVENT stands for by the terminal's key translation, or nil.
A graphical frame sends Tab as `tab', Meta-Backspace as `M-backspace'
and the keypad's digits as `kp-1' and so on; Emacs translates such
keys through `local-function-key-map' only when no keymap binds them,
and the entry's own catch-all binding does.  The translation of the
key without its modifiers is taken, and the modifiers put back."
  (let* ((base (event-basic-type event))
         (plain (and (symbolp base)
                     (lookup-key local-function-key-map (vector base)))))
    (when (and (arrayp plain) (= (length plain) 1) (characterp (aref plain 0)))
      (vector (event-convert-list
               (append (event-modifiers event) (list (aref plain 0))))))))

(defun veilgate-entry-other-event (&optional event)
  "Do nothing for a key the entry does not know; pass other events on.
EVENT defaults to the last one.  A click or a switch to another frame
does what it does outside the entry, unless it is a click into the
entry's window."
  (interactive)
  (let* ((event (or event last-command-event))
         (key (and (not (consp event)) (veilgate--entry-translated-key event)))
         (command (and key (lookup-key veilgate-passphrase-map key))))
    (cond
     ((and (commandp command) (not (eq command #'veilgate-entry-other-event)))
      (let ((last-command-event (aref key (1- (length key)))))
        (call-interactively command nil key)))
     ((not (consp event)) (ding))
     ((and (mouse-event-p event)
           (eq (posn-window (event-start event)) (selected-window))))
     (t
      (let* ((overriding-terminal-local-map nil)
             (command (key-binding (vector event) t)))
        (when (commandp command)
          (call-interactively command nil (vector event))))))))

(defun veilgate-entry-beginning ()
  "Move to the start of the entry."
  (interactive)
  (goto-char (minibuffer-prompt-end)))

(defun veilgate--entry-delete (from to)
  "Delete the entry's text between FROM and TO, outside the kill ring."
  (delete-region (max from (minibuffer-prompt-end)) to))

(defun veilgate-entry-delete-to-end ()
  "Delete the entry from point to its end, outside the kill ring."
  (interactive)
  (veilgate--entry-delete (point) (point-max)))

(defun veilgate-entry-delete-all ()
  "Delete the whole entry, outside the kill ring."
  (interactive)
  (veilgate--entry-delete (minibuffer-prompt-end) (point-max)))

(defun veilgate-entry-delete-word-backward ()
  "Delete the word before point, outside the kill ring."
  (interactive)
  (veilgate--entry-delete (save-excursion (backward-word) (point)) (point)))

(defun veilgate-entry-delete-word-forward ()
  "Delete the word after point, outside the kill ring."
  (interactive)
  (veilgate--entry-delete (point) (save-excursion (forward-word) (point))))

(defun veilgate--emacs-toggles-p ()
  "Return non-nil when Emacs's `read-passwd-mode' is on in this entry.
That mode then has the only toggle and state of showing the entry."
  (bound-and-true-p read-passwd-mode))

(defun veilgate-toggle-passphrase ()
  "Show the passphrase typed so far, or hide it again."
  (interactive)
  (if (and (veilgate--emacs-toggles-p) (fboundp 'read-passwd-toggle-visibility))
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
          (veilgate--hide-text))))))

(defun veilgate--hide-text ()
  "Show each character of the entry as `read-hide-char'."
  (let ((inhibit-read-only t)
        (buffer-undo-list t)
        (start (minibuffer-prompt-end)))
    (with-silent-modifications
      (dotimes (i (- (point-max) start))
        (put-text-property (+ start i) (+ start i 1)
                           'display (string (or read-hide-char ?*)))))))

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

(defun veilgate--mini-lines ()
  "Return how many lines the minibuffer may grow to on this frame."
  (let ((h max-mini-window-height))
    (cond ((floatp h) (max 1 (floor (* h (frame-height)))))
          ((integerp h) (max 1 h))
          (t 1))))

;;;; Hooks of the entry

;; The functions the entry puts in hooks are named, never closures, and
;; each leaves its hook through `remove-hook' when the entry ends.  Once
;; one function of a hook has a depth, Emacs 28 records a depth for every
;; function added to that hook, and forgets it only in `remove-hook': a
;; function left in a minibuffer's local hook would leave one behind for
;; each entry.

(defun veilgate--entry-setup ()
  "Prepare the passphrase minibuffer; run after `read-passwd' set it up."
  (remove-hook 'minibuffer-setup-hook #'veilgate--entry-setup)
  (let ((question veilgate--question))
    (when question
      (veilgate--show-whole-question)
      (veilgate--guard-start question)
      (setf (veilgate--question-entry-buffer question) (current-buffer))
      (setq buffer-undo-list t)
      ;; A region of the entry never becomes the primary selection.
      (setq-local select-active-regions nil)
      ;; A prefix argument pending when the question opened was meant
      ;; for another command.
      (setq prefix-arg nil)
      (veilgate--entry-keymap-on)
      (add-hook 'pre-command-hook #'veilgate--entry-pre-command nil t)
      ;; After the hiding that `read-passwd' does.
      (add-hook 'post-command-hook #'veilgate--show-or-hide t t)
      (add-hook 'minibuffer-exit-hook #'veilgate--entry-exit nil t)
      ;; An entry taken before this one is out of reach of the collector
      ;; (see `veilgate-enter-passphrase'); collection may go on while
      ;; the user types.
      (setq gc-cons-threshold (default-toplevel-value 'gc-cons-threshold)
            gc-cons-percentage (default-toplevel-value 'gc-cons-percentage))
      (veilgate--mark-shown question)
      (veilgate--meter-setup question))))

(defun veilgate--entry-exit ()
  "Wipe the entry and take its hooks away; the minibuffer is left."
  (veilgate--wipe-entry)
  (veilgate--entry-keymap-off)
  (veilgate--meter-exit)
  (remove-hook 'pre-command-hook #'veilgate--entry-pre-command t)
  (remove-hook 'post-command-hook #'veilgate--show-or-hide t)
  (remove-hook 'minibuffer-exit-hook #'veilgate--entry-exit t))

(defun veilgate--entry-pre-command ()
  "Record no undo for the entry and keep point out of the prompt."
  ;; The minibuffer turns undo on again after its set-up hook has run.
  (setq buffer-undo-list t)
  (veilgate--rehide-entry)
  (when (< (point) (minibuffer-prompt-end))
    (goto-char (point-max))))

(defun veilgate--wipe-entry ()
  "Overwrite the text of the passphrase minibuffer and erase it.
Each character is replaced, from the end, by as many blanks as it has
bytes, so the new bytes land where the old ones were; then the gap of
the buffer is filled with blanks, so no stale copy stays in it."
  (let ((inhibit-read-only t)
        (inhibit-modification-hooks t)
        (buffer-undo-list t)
        (start (minibuffer-prompt-end)))
    (with-silent-modifications
      (save-excursion
        (goto-char (point-max))
        (while (> (point) start)
          (let ((n (string-bytes (char-to-string (preceding-char)))))
            (delete-char -1)
            (insert-char ?\s n)
            (backward-char n)))
        (goto-char (point-max))
        (insert-char ?\s (gap-size))
        (delete-region start (point-max))))))

;;;; Taking the entry

(defun veilgate--take-entry ()
  "Return the text of the passphrase minibuffer as a vector of characters.
No string is made: the garbage collector moves the text of strings
and leaves the old copy behind, but never moves a vector."
  (let* ((start (minibuffer-prompt-end))
         (entry (make-vector (- (point-max) start) 0)))
    (dotimes (i (length entry))
      (aset entry i (char-after (+ start i))))
    entry))

(defun veilgate-enter-passphrase ()
  "Take the passphrase typed so far out of the minibuffer and send it.
The minibuffer is wiped before it is left, so the string it returns is
empty.  Garbage collection is held off from here until the answer is
sent and wiped."
  (interactive)
  (let ((question veilgate--question))
    (when (and question
               (eq (current-buffer) (veilgate--question-entry-buffer question)))
      (setq gc-cons-threshold most-positive-fixnum
            gc-cons-percentage 1.0)
      (let ((old (veilgate--question-entry question)))
        (when old (fillarray old 0)))
      (setf (veilgate--question-entry question) (veilgate--take-entry))
      (veilgate--wipe-entry)))
  (exit-minibuffer))

;;;; Pasting

(defconst veilgate--paste-line-end-words
  "[the line end the paste ended with was dropped: Return sends]"
  "What the entry shows when a paste's line end was dropped.")

(defun veilgate--pasted-length (text)
  "Return how many characters of TEXT, a paste, go into the entry.
A line end that ends the paste (as a line copied whole has) is left
out: it would become part of the passphrase unseen."
  (let ((n (length text)))
    (when (and (> n 0) (eq (aref text (1- n)) ?\n)) (setq n (1- n)))
    (when (and (> n 0) (eq (aref text (1- n)) ?\r)) (setq n (1- n)))
    n))

(defun veilgate--insert-pasted (text wipe)
  "Insert TEXT at the end of the entry, without its properties.
Nothing goes to the kill ring or the selection.  A line end that ends
TEXT is dropped, and the entry says so.  When WIPE, TEXT is wiped
afterwards: it was made for this paste."
  (when (stringp text)
    (let ((n (veilgate--pasted-length text)))
      (goto-char (point-max))
      (dotimes (i n)
        (insert-char (aref text i)))
      (when (and (< n (length text)) veilgate--question)
        (veilgate--entry-say veilgate--question
                             veilgate--paste-line-end-words)))
    (when wipe (clear-string text))))

(defun veilgate-paste-passphrase (event)
  "Insert the text of EVENT, a bracketed paste, into the passphrase entry."
  (interactive "e")
  (veilgate--insert-pasted (nth 1 event) t))

(defun veilgate-yank-passphrase ()
  "Insert the clipboard, or else the newest kill, into the passphrase entry.
The text does not go to the kill ring, and the variables that remember
the last selection are left as they are."
  (interactive)
  (let ((clipboard (and (display-graphic-p)
                        (veilgate--selection 'CLIPBOARD))))
    (if clipboard
        (veilgate--insert-pasted clipboard t)
      (veilgate--insert-pasted (car kill-ring) nil))))

(defun veilgate-yank-primary ()
  "Insert the primary selection into the passphrase entry, at its end."
  (interactive)
  (veilgate--insert-pasted (veilgate--selection 'PRIMARY) t))

(defun veilgate--selection (type)
  "Return the text of the selection TYPE, as a fresh string, or nil."
  (let ((text (ignore-errors
                (or (gui-get-selection type 'UTF8_STRING)
                    (gui-get-selection type 'STRING)))))
    (and (stringp text) (not (string-empty-p text)) text)))

;;;; Asking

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

(defun veilgate--entry-guard ()
  "Keep every key meant for the passphrase out of other buffers.
A click beside the entry in the frame that asks does nothing.  A key
at the entry that came too soon is dropped (see `veilgate--guarded-p').
Another prompt open over the entry gets its keys.  Any other command
about to run outside the passphrase minibuffer, or in a frame other
than the one that shows the question, is replaced by asking the
question afresh on the frame of that key."
  (let* ((question veilgate--question)
         (window (active-minibuffer-window))
         (frame (veilgate--event-frame))
         (event last-command-event))
    (when (and question veilgate--asking
               (eq (veilgate--question-kind question) 'passphrase)
               (not (veilgate--question-covered question)))
      (cond
       ((and (mouse-event-p event)
             (eq frame (veilgate--question-frame question))
             (not (eq (posn-window (event-start event)) window)))
        (setq this-command #'ignore))
       ((and window
             (eq (selected-window) window)
             (eq (window-buffer window)
                 (veilgate--question-entry-buffer question))
             (eq (window-frame window) (veilgate--question-frame question))
             (eq frame (veilgate--question-frame question)))
        (when (and (not (veilgate--package-key-p))
                   (or (veilgate--guarded-p question event)
                       (veilgate--head-hidden-p window event)))
          (setq this-command #'ignore)))
       (t
        (veilgate--leave-keys question)
        (setq this-command #'veilgate--ask-here))))))

(defun veilgate--leave-keys (question)
  "Note that QUESTION is to move; say so when what was typed at it is lost.
The keys from the one that moved it on are dropped until the user
pauses, as at every entry; when the entry held text, the fresh entry
says that it was dropped: a passphrase missing its start must never
be sent."
  (let* ((buffer (veilgate--question-entry-buffer question))
         (dropped (and (buffer-live-p buffer)
                       (with-current-buffer buffer
                         (> (point-max) (minibuffer-prompt-end))))))
    (setf (veilgate--question-notice question)
          (and dropped
               "The question moved here and dropped what was typed at it.  \
Keys typed before you pause are dropped too: type the whole passphrase \
again."))))

;;;; The entry's guard

;; Keys belong to the entry only once the user has seen it: from the
;; moment an entry opens (a new question, one asked again after a move,
;; a confirmation, \\[keyboard-quit] or an interruption, one on a new
;; client frame), the keys that come are dropped until the user pauses,
;; and the entry says so.

(defconst veilgate--guard-words
  "[keys typed too soon are dropped: pause, then type]"
  "What the entry shows once the guard dropped a key.")

(defvar-local veilgate--entry-overlay nil
  "Overlay at the end of the passphrase entry that shows its notice, or nil.")

(defun veilgate--guard-start (question)
  "Drop the keys typed at QUESTION's entry from now until the user pauses."
  (setf (veilgate--question-guard question) (float-time)))

(defun veilgate--guarded-p (question event)
  "Return non-nil when EVENT, a key at QUESTION's entry, is to be dropped.
Keys are dropped until one comes `veilgate--quiet-time' seconds after
the entry opened and after the key before it.  \\[keyboard-quit], and
any event that is not a key, always counts."
  (let ((guard (veilgate--question-guard question))
        (now (float-time)))
    (cond ((or (not guard) (consp event)) nil)
          ((or (eq event ?\C-g) (>= (- now guard) veilgate--quiet-time))
           (setf (veilgate--question-guard question) nil)
           (veilgate--entry-say question nil)
           nil)
          (t (setf (veilgate--question-guard question) now)
             (veilgate--entry-say question veilgate--guard-words)
             t))))

(defun veilgate--entry-say (question text)
  "Show TEXT after QUESTION's entry, or nothing when TEXT is nil."
  (let ((buffer (veilgate--question-entry-buffer question)))
    (when (buffer-live-p buffer)
      (with-current-buffer buffer
        (cond (text
               (unless veilgate--entry-overlay
                 (setq veilgate--entry-overlay
                       (make-overlay (point-max) (point-max) nil t nil)))
               (move-overlay veilgate--entry-overlay (point-max) (point-max))
               (overlay-put veilgate--entry-overlay 'after-string
                            (concat (propertize " " 'cursor t)
                                    (propertize text 'face 'warning))))
              (veilgate--entry-overlay
               (delete-overlay veilgate--entry-overlay)
               (setq veilgate--entry-overlay nil)))))))

(defun veilgate--event-frame ()
  "Return the frame of the last input event, or the selected frame."
  (if (and (framep last-event-frame) (frame-live-p last-event-frame))
      last-event-frame
    (selected-frame)))

(defun veilgate--ask-here ()
  "Ask the open question afresh on the frame of the last input event."
  (interactive)
  (when (and veilgate--question veilgate--asking)
    (throw 'veilgate--interrupt (veilgate--event-frame))))

(defun veilgate--string-entry (text)
  "Return TEXT as an entry, a vector of characters, and wipe TEXT.
A `read-passwd' that did not go through `veilgate-enter-passphrase'
returns the entry as a string."
  (let ((entry (vconcat text)))
    (clear-string text)
    entry))

(defun veilgate--read-secret (question prompt)
  "Read one passphrase entry for QUESTION with PROMPT.
Return the entry, a vector of characters, or nil when cancelled.
Keys typed before the question appeared are discarded, and so are the
keys typed until the user pauses (see `veilgate--guarded-p').  The
keys typed for it, and at any prompt open over it, leave the record
of recent keys on every way out."
  (let ((before (recent-keys))
        (done nil))
    (discard-input)
    (setf (veilgate--question-entry question) nil
          (veilgate--question-covered question) nil)
    (add-hook 'pre-command-hook #'veilgate--entry-guard)
    (add-hook 'minibuffer-setup-hook #'veilgate--other-prompt-opens)
    (add-hook 'minibuffer-setup-hook #'veilgate--entry-setup)
    (unwind-protect
        (prog1
            (condition-case nil
                ;; Timers run with quitting inhibited; the user's C-g
                ;; must still cancel the entry.
                (let* ((inhibit-quit nil)
                       (typed (read-passwd prompt))
                       (entry (veilgate--question-entry question)))
                  (setf (veilgate--question-entry question) nil)
                  (cond (entry
                         (when (stringp typed) (clear-string typed))
                         entry)
                        ((stringp typed) (veilgate--string-entry typed))))
              (quit nil))
          (setq done t)
          (veilgate--forget-keys before))
      (remove-hook 'pre-command-hook #'veilgate--entry-guard)
      (remove-hook 'minibuffer-setup-hook #'veilgate--other-prompt-opens)
      (remove-hook 'minibuffer-setup-hook #'veilgate--entry-setup)
      (veilgate--entry-keymap-off)
      (setf (veilgate--question-entry-buffer question) nil
            (veilgate--question-guard question) nil
            (veilgate--question-covered question) nil)
      ;; A move or an interruption leaves its notice to the fresh entry.
      (if done
          (setf (veilgate--question-notice question) nil)
        (clear-this-command-keys)))))

(defconst veilgate--covered-words
  "[another prompt was open over this one: pause, then type]"
  "What the entry shows once a prompt opened over it has closed.")

(defun veilgate--other-prompt-opens ()
  "Let the minibuffer opening over the passphrase entry have the keys.
The entry waits below it: its keymap and its guard stand aside until
that minibuffer is left, and nothing typed there reaches the entry."
  (let* ((question veilgate--question)
         (entry (and question (veilgate--question-entry-buffer question))))
    (when (and (buffer-live-p entry) (not (eq (current-buffer) entry)))
      (setf (veilgate--question-covered question)
            (1+ (or (veilgate--question-covered question) 0)))
      (veilgate--entry-keymap-off)
      (add-hook 'minibuffer-exit-hook #'veilgate--other-prompt-closes nil t))))

(defun veilgate--other-prompt-closes ()
  "Give the keys back to the passphrase entry, once the prompt over it closes.
The entry says that it is back, and drops keys until the user pauses."
  (remove-hook 'minibuffer-exit-hook #'veilgate--other-prompt-closes t)
  (let ((question veilgate--question))
    (when (and question (veilgate--question-covered question))
      (let ((left (1- (veilgate--question-covered question))))
        (setf (veilgate--question-covered question) (and (> left 0) left))
        (when (and (= left 0)
                   (buffer-live-p (veilgate--question-entry-buffer question)))
          (veilgate--entry-keymap-on)
          (veilgate--guard-start question)
          (veilgate--entry-say question veilgate--covered-words)
          (with-current-buffer (veilgate--question-entry-buffer question)
            (setq veilgate--entry-rehide t)))))))

(defun veilgate--rehide-entry ()
  "Hide the passphrase entry again, when a prompt over it left it shown."
  (when veilgate--entry-rehide
    (setq veilgate--entry-rehide nil
          veilgate--entry-shown nil)
    (when (boundp 'read-passwd--hide-password)
      (setq read-passwd--hide-password t))
    (veilgate--hide-text)))

(defun veilgate--ask-passphrase (question)
  "Ask for the passphrase QUESTION asks and return the answer to send.
When its texts hold a repeat label, the passphrase is asked twice and
asked again from the start until both entries match."
  (let* ((texts (veilgate--question-texts question))
         (error-text (veilgate--text texts 'error))
         (prompt (veilgate--fit-prompt
                  question
                  (veilgate--prompt-text (veilgate--text texts 'prompt)
                                         "Passphrase:")))
         (repeat (veilgate--text texts 'repeat))
         (repeat-prompt (and repeat
                             (veilgate--fit-prompt
                              question (veilgate--prompt-text repeat "Repeat:"))))
         (mismatch (or (veilgate--text texts 'repeat-error)
                       "The entries do not match; try again"))
         first second reply)
    (unwind-protect
        (while (not reply)
          (setq first (veilgate--read-secret
                       question
                       (concat (veilgate--header question error-text prompt)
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
                                 question
                                 (concat (veilgate--header question nil
                                                           repeat-prompt)
                                         repeat-prompt)))
                   (null second)))
            (setq reply (copy-sequence veilgate--reply-cancelled)))
           ((and repeat (not (equal first second)))
            (setq error-text mismatch))
           (t (setq reply (veilgate--data-reply first))))
          (dolist (entry (list first second))
            (when entry (fillarray entry 0)))
          (setq first nil second nil))
      (dolist (entry (list first second))
        (when entry (fillarray entry 0))))
    reply))

;;;; The strength meter and the generate key

;; A question for a new passphrase may carry a meter (the caller's label
;; and tooltip) and a generate action.  The meter's value is the
;; caller's: Emacs asks the program for it with "INQUIRE QUALITY
;; <escaped entry>" a short while after the entry changed, one inquiry at
;; a time, and the program answers "D <number>" and "END", "CAN" or an
;; "ERR" line.  "INQUIRE GENPIN" asks for a generated passphrase the same
;; way.  The meter and the key show below the entry, from an overlay; the
;; answers are taken off the connection's lines by the filter before
;; anything else sees them.

(defconst veilgate--inquiry-words
  '(("INQUIRE" . inquire) ("QUALITY" . quality) ("GENPIN" . genpin)
    ("END" . end) ("CAN" . can))
  "Words of an inquiry and its answer, and the symbol each is kept as.")

(defconst veilgate--inquiry-wait-ms 2000
  "Milliseconds within which the program answers an inquiry.")

(defconst veilgate--meter-delay 0.25
  "Seconds between a change of the entry and the inquiry for its value.
At most a few inquiries a second go out, and never while one is open.")

(defconst veilgate--meter-cells 20
  "Cells of the meter's bar.")

(defvar veilgate-meter-map
  (let ((map (make-sparse-keymap)))
    (define-key map (kbd "M-g") #'veilgate-generate-passphrase)
    map)
  "Keymap put over a passphrase entry that offers the generate key.")

(cl-defstruct (veilgate--meter
               (:constructor veilgate--meter-make ())
               (:copier nil))
  "The meter and the generate action of one question.
PENDING is the inquiry the program has not answered yet (`quality' or
`genpin'), DATA the data lines of its answer so far, newest first.
DIRTY says the entry changed since its value was asked; TIMER asks it
soon.  VALUE is the caller's last answer, a number; OFF why the meter
is off for this question, or nil.  WANT-GENPIN says the generate key
waits for the open inquiry to end.  OVERLAY shows the meter below the
entry.  FILL is a generated passphrase, a vector of characters, still
to go into the repeat entry; SHOWN-GENERATED says the entry shows a
generated passphrase in clear, until the user types.  CHARS-TICK is
the entry's `buffer-chars-modified-tick' as last seen: a change that
leaves it alone changed only how the entry shows."
  pending data dirty timer value off want-genpin overlay fill
  shown-generated chars-tick)

(defun veilgate--meter-wanted-p (texts)
  "Return non-nil when TEXTS carry a meter or a generate action."
  (or (veilgate--text texts 'quality-bar) (veilgate--text texts 'genpin)))

(defun veilgate--meter-of (question)
  "Return QUESTION's meter, made on first use, or nil when it has none."
  (or (veilgate--question-meter question)
      (when (veilgate--meter-wanted-p (veilgate--question-texts question))
        (setf (veilgate--question-meter question) (veilgate--meter-make)))))

(defun veilgate--meter-repeat-entry-p (question)
  "Return non-nil when the entry being set up is QUESTION's repeat entry."
  (let ((repeat (veilgate--text (veilgate--question-texts question) 'repeat)))
    (and repeat
         (string-suffix-p (veilgate--prompt-text repeat "Repeat:")
                          (minibuffer-prompt)))))

(defun veilgate--meter-setup (question)
  "Give the entry of QUESTION, the current minibuffer, its meter and key.
The first entry gets the meter line and the generate key; the repeat
entry gets the generated passphrase, when there is one."
  (let ((meter (veilgate--meter-of question)))
    (when meter
      (if (veilgate--meter-repeat-entry-p question)
          (let ((fill (veilgate--meter-fill meter)))
            (setf (veilgate--meter-fill meter) nil)
            (when fill
              (veilgate--meter-put-entry meter fill)
              (fillarray fill 0)))
        (let ((texts (veilgate--question-texts question)))
          (setf (veilgate--meter-overlay meter)
                (make-overlay (minibuffer-prompt-end) (point-max) nil nil t))
          (when (veilgate--text texts 'genpin)
            (veilgate--entry-keymap-add veilgate-meter-map))
          (when (veilgate--text texts 'quality-bar)
            (setf (veilgate--meter-dirty meter) t)
            (veilgate--meter-schedule question meter))
          (veilgate--meter-redraw question meter)))
      (setf (veilgate--meter-chars-tick meter) (buffer-chars-modified-tick))
      (add-hook 'after-change-functions #'veilgate--meter-changed nil t))))

(defun veilgate--meter-exit ()
  "Take the meter and its hook away from the entry being left."
  (remove-hook 'after-change-functions #'veilgate--meter-changed t)
  (let ((meter (and veilgate--question
                    (veilgate--question-meter veilgate--question))))
    (when meter
      (when (veilgate--meter-overlay meter)
        (delete-overlay (veilgate--meter-overlay meter)))
      ;; The value of this entry is no longer wanted.
      (when (timerp (veilgate--meter-timer meter))
        (cancel-timer (veilgate--meter-timer meter)))
      (setf (veilgate--meter-timer meter) nil
            (veilgate--meter-dirty meter) nil
            (veilgate--meter-overlay meter) nil
            (veilgate--meter-value meter) nil
            (veilgate--meter-shown-generated meter) nil))))

(defun veilgate--meter-end (question)
  "Stop QUESTION's meter and wipe the generated passphrase in it."
  (let ((meter (veilgate--question-meter question)))
    (when meter
      (when (timerp (veilgate--meter-timer meter))
        (cancel-timer (veilgate--meter-timer meter)))
      (when (veilgate--meter-fill meter)
        (fillarray (veilgate--meter-fill meter) 0))
      (veilgate--meter-drop-data meter)
      (setf (veilgate--meter-fill meter) nil
            (veilgate--meter-timer meter) nil
            (veilgate--question-meter question) nil))))

(defun veilgate--meter-changed (&rest _)
  "Note that the entry changed: its value is asked soon.
A generated passphrase shown in clear is hidden once the user types,
and no longer goes into the repeat entry."
  (let* ((question veilgate--question)
         (meter (and question (veilgate--question-meter question))))
    (when (and meter
               (not (eq (veilgate--meter-shown-generated meter) 'inserting))
               (not (eql (veilgate--meter-chars-tick meter)
                         (buffer-chars-modified-tick))))
      (setf (veilgate--meter-chars-tick meter) (buffer-chars-modified-tick))
      (when (veilgate--meter-shown-generated meter)
        (setf (veilgate--meter-shown-generated meter) nil)
        (veilgate--meter-show nil))
      (when (veilgate--meter-fill meter)
        (fillarray (veilgate--meter-fill meter) 0)
        (setf (veilgate--meter-fill meter) nil))
      (when (veilgate--meter-overlay meter)
        (setf (veilgate--meter-dirty meter) t)
        (veilgate--meter-schedule question meter)))))

(defun veilgate--meter-schedule (question meter)
  "Ask for the value of QUESTION's METER soon, unless that is planned."
  (when (and (veilgate--text (veilgate--question-texts question) 'quality-bar)
             (not (veilgate--meter-off meter))
             (not (timerp (veilgate--meter-timer meter))))
    (setf (veilgate--meter-timer meter)
          (run-with-timer veilgate--meter-delay nil
                          #'veilgate--meter-tick question))))

(defun veilgate--meter-tick (question)
  "Send the inquiry for the value of QUESTION's entry, when none is open."
  (with-local-quit
    (let ((meter (veilgate--question-meter question)))
      (when meter
        (setf (veilgate--meter-timer meter) nil)
        (when (and (veilgate--meter-dirty meter)
                   (not (veilgate--meter-pending meter))
                   (not (veilgate--meter-off meter)))
          (let ((buffer (veilgate--question-entry-buffer question)))
            (when (buffer-live-p buffer)
              (setf (veilgate--meter-dirty meter) nil)
              (with-current-buffer buffer
                (veilgate--meter-send question meter 'quality)))))))))

(defun veilgate--meter-request (kind)
  "Return the inquiry line of KIND for the current entry, a unibyte string.
For `quality' it carries the entry, UTF-8 encoded and escaped, built
from the buffer's characters into one string and no other."
  (let ((bytes nil))
    (dolist (b (string-to-list
                (if (eq kind 'quality) "INQUIRE QUALITY " "INQUIRE GENPIN")))
      (push b bytes))
    (when (eq kind 'quality)
      (let ((pos (minibuffer-prompt-end)))
        (while (< pos (point-max))
          (dolist (b (veilgate--char-bytes (char-after pos))) (push b bytes))
          (setq pos (1+ pos)))))
    (push ?\n bytes)
    (apply #'unibyte-string (nreverse bytes))))

(defun veilgate--meter-send (question meter kind)
  "Send QUESTION's inquiry of KIND and note it open in METER."
  (let ((request (veilgate--meter-request kind)))
    (setf (veilgate--meter-pending meter) kind)
    (veilgate--send (veilgate--question-proc question) request)
    (clear-string request)))

(defun veilgate-generate-passphrase ()
  "Fill the entry and the repeat entry with a generated passphrase.
The caller makes it.
The passphrase shows in clear, so that it can be written down, until
the entry is hidden again or a key is typed."
  (interactive)
  (let* ((question veilgate--question)
         (meter (and question (veilgate--question-meter question))))
    (cond
     ((not (and meter (veilgate--text (veilgate--question-texts question)
                                      'genpin)))
      (message "veilgate: this question offers no generated passphrase"))
     ((veilgate--meter-pending meter)
      (setf (veilgate--meter-want-genpin meter) t))
     (t (veilgate--meter-send question meter 'genpin)))))

(defun veilgate--meter-take-answers (conn)
  "Take the answer lines of an open inquiry off CONN's request lines."
  (let* ((question (veilgate--connection-question conn))
         (meter (and question (veilgate--question-meter question)))
         line)
    (while (and meter (veilgate--meter-pending meter)
                (stringp (setq line (car (veilgate--connection-lines conn))))
                (string-match "\\`\\(D\\(?: \\|\\'\\)\\|END\\'\\|CAN\\'\\|ERR \\)"
                              line))
      (pop (veilgate--connection-lines conn))
      (let ((word (match-string 1 line)))
        (cond
         ((string-prefix-p "D" word)
          (push (veilgate--unescape (substring line (min 2 (length line))))
                (veilgate--meter-data meter)))
         ((equal word "END") (veilgate--meter-answered question meter nil))
         ((equal word "CAN")
          (veilgate--meter-answered question meter "the caller cancelled it"))
         (t (veilgate--meter-answered
             question meter
             (veilgate--meter-error-words (substring line 4))))))
      (clear-string line))))

(defun veilgate--meter-error-words (err)
  "Return the words for ERR, the rest of an \"ERR <value> <text>\" line."
  (let ((value (string-to-number err)))
    (pcase (logand value #xFFFF)
      (62 "the caller did not answer in time")
      (69 "the caller does not offer it")
      (_ (format "the caller's answer failed (%s)"
                 (string-trim (replace-regexp-in-string "\\`[0-9]+ *" ""
                                                        err)))))))

(defun veilgate--meter-drop-data (meter)
  "Wipe and forget the data lines kept in METER."
  (dolist (piece (veilgate--meter-data meter)) (clear-string piece))
  (setf (veilgate--meter-data meter) nil))

(defun veilgate--meter-answered (question meter failure)
  "End METER's open inquiry for QUESTION, failed for FAILURE or nil."
  (let ((kind (veilgate--meter-pending meter))
        (data (apply #'concat (reverse (veilgate--meter-data meter)))))
    (veilgate--meter-drop-data meter)
    (setf (veilgate--meter-pending meter) nil)
    (unwind-protect
        (pcase kind
          ('quality (veilgate--meter-take-value question meter data failure))
          ('genpin (veilgate--meter-take-generated question meter data failure)))
      (clear-string data))
    (cond ((veilgate--meter-want-genpin meter)
           (setf (veilgate--meter-want-genpin meter) nil)
           (let ((buffer (veilgate--question-entry-buffer question)))
             (when (buffer-live-p buffer)
               (with-current-buffer buffer
                 (veilgate--meter-send question meter 'genpin)))))
          ((veilgate--meter-dirty meter)
           (veilgate--meter-schedule question meter)))))

(defun veilgate--meter-say (words)
  "Say WORDS in the echo area, with the package's name."
  (let ((message-log-max (default-toplevel-value 'message-log-max)))
    (message "veilgate: %s" words)))

(defun veilgate--meter-take-value (question meter data failure)
  "Show DATA, the caller's value, on QUESTION's METER, or FAILURE."
  (let ((failure (or failure
                     (and (not (string-match-p "\\`[-+]?[0-9]+\\'"
                                               (string-trim data)))
                          "the caller's answer is not a number"))))
    (if failure
        (progn
          (setf (veilgate--meter-off meter) failure
                (veilgate--meter-value meter) nil)
          (veilgate--meter-say (format "no strength meter: %s" failure)))
      (setf (veilgate--meter-value meter) (string-to-number data)))
    (veilgate--meter-redraw question meter)))

(defun veilgate--meter-take-generated (question meter data failure)
  "Put DATA, a generated passphrase, into QUESTION's entries, or say FAILURE.
METER keeps it for the repeat entry."
  (let ((buffer (veilgate--question-entry-buffer question)))
    (cond
     (failure
      (veilgate--meter-say (format "no generated passphrase: %s" failure)))
     ((string-empty-p data)
      (veilgate--meter-say "no generated passphrase: the caller sent none"))
     ((buffer-live-p buffer)
      (let* ((text (decode-coding-string data 'utf-8 t))
             (entry (vconcat text)))
        (clear-string text)
        (with-current-buffer buffer
          (veilgate--meter-put-entry meter entry))
        (when (veilgate--text (veilgate--question-texts question) 'repeat)
          (setf (veilgate--meter-fill meter) (copy-sequence entry)))
        (fillarray entry 0)
        (setf (veilgate--meter-dirty meter) t)
        (veilgate--meter-schedule question meter))))))

(defun veilgate--meter-put-entry (meter entry)
  "Replace the current entry by ENTRY, a vector, and show it in clear.
METER notes that the entry shows a generated passphrase."
  ;; Showing it changes the text's properties, which is no typing either.
  (setf (veilgate--meter-shown-generated meter) 'inserting)
  (unwind-protect
      (progn
        (veilgate--wipe-entry)
        (goto-char (point-max))
        (let ((inhibit-read-only t))
          (dotimes (i (length entry)) (insert-char (aref entry i))))
        (veilgate--meter-show t))
    (setf (veilgate--meter-shown-generated meter) t
          (veilgate--meter-chars-tick meter) (buffer-chars-modified-tick)))
  ;; The change of the display properties made no modification that
  ;; redisplay would notice.
  (force-window-update (active-minibuffer-window)))

(defun veilgate--meter-show (on)
  "Show the current entry in clear when ON is non-nil, else hide it."
  (if (veilgate--emacs-toggles-p)
      ;; Its state says whether the entry is hidden.
      (when (eq (not on) (not (bound-and-true-p read-passwd--hide-password)))
        (read-passwd-toggle-visibility))
    (setq veilgate--entry-shown on)
    (veilgate--show-or-hide)))

(defun veilgate--meter-bar (value)
  "Return the bar that draws VALUE, a number from 0 to 100."
  (let ((filled (round (* veilgate--meter-cells
                          (/ (max 0 (min 100 (abs value))) 100.0)))))
    (concat "[" (make-string filled ?#)
            (make-string (- veilgate--meter-cells filled) ?-) "]")))

(defun veilgate--meter-line (question meter)
  "Return the lines shown below QUESTION's entry for METER."
  (let* ((texts (veilgate--question-texts question))
         (label (veilgate--text texts 'quality-bar))
         (genpin (veilgate--text texts 'genpin))
         (value (veilgate--meter-value meter))
         (off (veilgate--meter-off meter))
         (meter-line
          (when label
            (propertize
             (concat (veilgate--prompt-text label "Quality:")
                     (cond (off "(off)")
                           ((null value) (concat (veilgate--meter-bar 0) " ?"))
                           ((< value 0)
                            (propertize
                             (format "%s %d  the caller's rules are not met"
                                     (veilgate--meter-bar value) value)
                             'face 'error))
                           (t (format "%s %d" (veilgate--meter-bar value)
                                      value))))
             'help-echo (veilgate--text texts 'quality-bar-tt))))
         (key-line
          (when genpin
            (propertize (format "M-g: %s" (veilgate--visible genpin))
                        'help-echo (veilgate--text texts 'genpin-tt)))))
    (mapconcat (lambda (line) (concat "\n" line))
               (delq nil (list meter-line key-line)) "")))

(defun veilgate--meter-redraw (question meter)
  "Show METER's state below QUESTION's entry."
  (let ((overlay (veilgate--meter-overlay meter)))
    (when (and overlay (overlay-buffer overlay))
      (overlay-put overlay 'after-string
                   (veilgate--meter-line question meter)))))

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
(defun veilgate--after-pause-p (question)
  "Return non-nil when the key now typed at QUESTION came after a pause.
Note the key.  See `veilgate-confirm-pause'."
  (let ((now (float-time)))
    (prog1 (>= (- now (veilgate--question-last-key-time question))
               veilgate-confirm-pause)
      (setf (veilgate--question-last-key-time question) now))))

(defun veilgate--watch-messages (question show)
  "Return a `set-message-function' value noting each message before SHOW.
A message shown may hide QUESTION."
  (lambda (text)
    (setf (veilgate--question-hidden question) t)
    (and show (funcall show text))))

(defun veilgate--question-shown-p (question)
  "Return non-nil when QUESTION is shown whole where the key came.
The key must come from the frame that shows the question, whose
minibuffer window must be selected and show every line of it."
  (let ((window (active-minibuffer-window))
        (frame (veilgate--event-frame)))
    (and window
         (not (veilgate--question-hidden question))
         (eq frame (veilgate--question-frame question))
         (eq (window-frame window) frame)
         (eq (selected-window) window)
         (eq (frame-visible-p frame) t)
         (eq (window-buffer window) (current-buffer))
         (pos-visible-in-window-p (point-min) window)
         (pos-visible-in-window-p (point-max) window))))

(defun veilgate--choose (question answer)
  "Return a command that answers QUESTION with ANSWER.
The command asks afresh when the question is not shown whole in the
frame of the key."
  (lambda ()
    (interactive)
    (cond ((not (veilgate--question-shown-p question)) (veilgate--ask-here))
          ((not (veilgate--after-pause-p question)) (ding))
          (t (setf (veilgate--question-choice question) answer)
             (exit-minibuffer)))))

(defun veilgate--choice-ignore (question)
  "Return a command to ignore a key that answers nothing in QUESTION.
A key from another frame asks afresh."
  (lambda ()
    (interactive)
    (if (not (eq (veilgate--event-frame) (veilgate--question-frame question)))
        (veilgate--ask-here)
      (unless (mouse-event-p last-command-event)
        (veilgate--after-pause-p question)
        (ding)))))

(defun veilgate--choice-switch-frame (event)
  "Follow EVENT, a switch to another frame, and ask the question there."
  (interactive "e")
  (let ((frame (car-safe (cdr-safe event))))
    (when (and (framep frame) (frame-live-p frame) veilgate--asking)
      (throw 'veilgate--interrupt frame))))

(defun veilgate--choice-quit (answer)
  "Return a command to leave the question, answering ANSWER.
ANSWER nil quits, the way \\[keyboard-quit] does elsewhere."
  (lambda ()
    (interactive)
    (if (null answer)
        (abort-recursive-edit)
      (setf (veilgate--question-choice veilgate--question) answer)
      (exit-minibuffer))))

(defun veilgate--read-choice (question prompt choices &optional closing)
  "Ask QUESTION with PROMPT in the minibuffer; return one of CHOICES' answers.
CHOICES is a list of (KEY HINT ANSWER).  \"?\" shows the whole
title (see `veilgate-show-title').  \\[keyboard-quit] signals a
quit, or answers CLOSING when that is non-nil.  A key answers only
while the whole question is shown in the frame it was typed in; a
message shown meanwhile, or a key from another frame, makes the
question be asked afresh.  The question opens over a minibuffer the
user has open, which comes back afterwards."
  (let ((map (make-sparse-keymap))
        (enable-recursive-minibuffers t)
        (set-message-function (veilgate--watch-messages
                               question set-message-function)))
    (setf (veilgate--question-choice question) nil
          (veilgate--question-hidden question)
          (veilgate--question-moved question))
    (define-key map [t] (veilgate--choice-ignore question))
    (define-key map [switch-frame] #'veilgate--choice-switch-frame)
    (define-key map "\C-g" (veilgate--choice-quit closing))
    ;; No label takes it: their keys are letters and digits.
    (define-key map "?" #'veilgate-show-title)
    (dolist (choice choices)
      (let ((command (veilgate--choose question (nth 2 choice))))
        (dolist (key (ensure-list (car choice)))
          (define-key map (vector key) command)
          (unless (eq (upcase key) key)
            (define-key map (vector (upcase key)) command)))))
    (discard-input)
    (add-hook 'minibuffer-setup-hook #'veilgate--choice-setup)
    (unwind-protect (read-from-minibuffer prompt nil map nil t)
      (remove-hook 'minibuffer-setup-hook #'veilgate--choice-setup))
    (veilgate--question-choice question)))

(defun veilgate--choice-setup ()
  "Prepare the minibuffer of the confirmation being asked, as it opens.
It runs once, in the first minibuffer that opens."
  (remove-hook 'minibuffer-setup-hook #'veilgate--choice-setup)
  (let ((question veilgate--question))
    (when question
      (veilgate--show-whole-question)
      (setq buffer-undo-list t)
      (setf (veilgate--question-last-key-time question)
            ;; The pause counts from the user's last key before the
            ;; question: one who was not typing may answer at once.
            (let ((idle (current-idle-time)))
              (cond ((zerop num-input-keys) 0)
                    ;; The key that answered the question before counts
                    ;; like any other: the next may be typed for
                    ;; something else.
                    (idle (- (float-time) (float-time idle)))
                    (t (float-time)))))
      (veilgate--mark-shown question))))

(defun veilgate--confirm (question header ok cancel notok)
  "Ask QUESTION, shown by HEADER, with the labels OK, CANCEL and NOTOK.
Each label is a (TEXT . MARK) pair; NOTOK is nil for a question with
two answers.  Return `ok', `notok' or `cancel'; a quit propagates."
  (let ((message-log-max nil)
        (use-dialog-box nil))
    (cond
     ((functionp veilgate-confirm-style)
      (veilgate--mark-shown question)
      (funcall veilgate-confirm-style header (car ok) (car cancel)
               (car notok)))
     ((and (eq veilgate-confirm-style 'y-or-n) (not notok))
      (let ((choices (veilgate--choices '((ok "y" ?y . 0)
                                          (cancel "n" ?n . 0)))))
        (veilgate--read-choice
         question
         (concat header (car ok) "? (" (nth 1 (car choices)) " or "
                 (nth 1 (cadr choices)) ") ")
         choices)))
     (t
      (let ((choices (veilgate--choices
                      (delq nil (list (cons 'ok ok)
                                      (and notok (cons 'notok notok))
                                      (cons 'cancel cancel))))))
        (veilgate--read-choice
         question
         (concat header (mapconcat #'cadr choices ", ") "? ")
         choices))))))

(defun veilgate--labels (texts &optional question)
  "Return the OK, Cancel and not-OK labels of TEXTS, shown as they are drawn.
Each is a (TEXT . MARK) pair, see `veilgate--label'; not-OK is nil
when the question has no third answer.  Each label is one line (see
`veilgate--one-line'); asked as QUESTION, each is cut to a third of
its frame's width, so that the three fit one line."
  (let* ((notok (veilgate--text texts 'notok))
         (frame (and question
                     (or (veilgate--question-frame question) (selected-frame))))
         (each (and frame (max 4 (- (/ (veilgate--columns frame) 3) 6))))
         (fit (lambda (label)
                (if (or (null each) (<= (string-width (car label)) each))
                    label
                  (let ((text (veilgate--cut (car label) 1 each))
                        (mark (cdr label)))
                    (cons text (and mark (< (cdr mark) (1- (length text)))
                                    mark)))))))
    (list (funcall fit (veilgate--label
                        (veilgate--one-line (veilgate--text texts 'ok)) "OK"))
          (funcall fit (veilgate--label
                        (veilgate--one-line (veilgate--text texts 'cancel))
                        "Cancel"))
          (and notok (not (string-empty-p notok))
               (funcall fit (veilgate--label (veilgate--one-line notok) nil))))))

(defun veilgate--choices-room (labels)
  "Return a text as wide as the line of LABELS, for fitting.
Each label shows with its key hint and a separator."
  (concat (mapconcat (lambda (label) (concat (car label) " (x)"))
                     (delq nil (copy-sequence labels)) ", ")
          "? "))

(defun veilgate--ask-confirmation (question)
  "Ask the confirmation QUESTION and return the answer to send."
  (let* ((texts (veilgate--question-texts question))
         (labels (veilgate--labels texts question))
         (answer
          (condition-case nil
              ;; Timers run with quitting inhibited; the user's C-g
              ;; must still cancel the question.
              (let ((inhibit-quit nil))
                (veilgate--confirm
                 question
                 (veilgate--header question (veilgate--text texts 'error)
                                   (veilgate--choices-room labels))
                 (nth 0 labels) (nth 1 labels) (nth 2 labels)))
            (quit 'cancel))))
    (copy-sequence
     (pcase answer
       ('ok "OK\n")
       ('notok veilgate--reply-not-confirmed)
       (_ veilgate--reply-cancelled)))))

;;; Messages

(defun veilgate--ask-message (question)
  "Show the message QUESTION with its OK label alone; return \"OK\".
The OK key, Return and the space bar close it once the message has
been shown a moment (see `veilgate-confirm-pause'); \\[keyboard-quit]
closes it at once.  Every way of closing it answers OK.  When
`veilgate-confirm-style' is a function, it is asked instead, with no
Cancel label, and whatever it answers closes the message."
  (let* ((texts (veilgate--question-texts question))
         (ok (car (veilgate--labels texts question)))
         (header (veilgate--header question (veilgate--text texts 'error)
                                   (veilgate--choices-room (list ok))))
         (message-log-max nil))
    (condition-case nil
        (let ((inhibit-quit nil))
          (if (functionp veilgate-confirm-style)
              (progn
                (veilgate--mark-shown question)
                (funcall veilgate-confirm-style header (car ok) nil nil))
            (let* ((choices (veilgate--choices (list (cons 'ok ok))))
                   (key (car (car choices))))
              (setcar (car choices) (list key ?\r ?\s))
              (veilgate--read-choice
               question (concat header "[" (nth 1 (car choices)) "] ")
               choices 'ok))))
      (quit nil))
    (copy-sequence "OK\n")))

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
    (dolist (proc (process-list))
      (when (and (process-get proc 'veilgate-origin)
                 (eq (process-status proc) 'listen))
        (princ (format "Listening for %s on %s\n"
                       (process-get proc 'veilgate-origin)
                       (process-contact proc :service)))))
    (princ (format "\nOpen connections: %d\n" (length veilgate--connections)))
    (dolist (proc (reverse veilgate--connections))
      (let ((question (veilgate--open-question proc)))
        (princ (format "  %s%s%s\n" (process-name proc)
                       (veilgate--origin-words proc)
                       (pcase (and question (veilgate--question-state question))
                         ('asking "  (being asked)")
                         ('queued "  (waiting)")
                         (_ ""))))))
    (princ "\nBeing asked: ")
    (princ (if veilgate--question
               (veilgate--describe veilgate--question)
             "nothing"))
    (princ (format "\n\nWaiting: %d\n" (length veilgate--queue)))
    (dolist (question veilgate--queue)
      (princ (format "  %s\n" (veilgate--describe question))))
    (run-hooks 'veilgate-status-functions)))

(defun veilgate--origin-words (proc)
  "Return \" from HOST (over ssh)\" for PROC from a remote HOST, else \"\"."
  (let* ((conn (veilgate--connection-of proc))
         (origin (and conn (veilgate--connection-origin conn))))
    (if origin (format " from %s (over ssh)" origin) "")))

(defun veilgate--describe (question)
  "Return a line describing QUESTION by its kind, title and origin."
  (let ((title (veilgate--visible
                (veilgate--text (veilgate--question-texts question) 'title)))
        (frame (veilgate--question-frame question)))
    (format "%s %s%s%s"
            (pcase (veilgate--question-kind question)
              ('passphrase "passphrase")
              ('message "message")
              (_ "confirmation"))
            (if (and title (not (string-empty-p title)))
                (format "for %S" title) "without a title")
            (veilgate--origin-words (veilgate--question-proc question))
            (if (frame-live-p frame)
                (format " on frame %s" (terminal-name (frame-terminal frame)))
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
