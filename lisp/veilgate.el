;;; veilgate.el --- Passphrase and confirmation dialogs for veilgate -*- lexical-binding: t -*-

;; Author: The veilgate-emacs developers
;; Maintainer: The veilgate-emacs developers
;; Version: 1.1.1
;; Package-Requires: ((emacs "28.1"))
;; Keywords: comm, processes
;; URL: https://veilgate-emacs.org/

;; This file is not part of GNU Emacs.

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
;; start and stop listening by hand.
;;
;; Passphrases are read with `read-passwd': nothing you type reaches
;; the history, the kill ring, the undo list or *Messages*, and the
;; strings that held the passphrase are wiped once it has been sent.
;; A dialog that the program gives up on (it timed out, or the agent
;; went away) is withdrawn from the minibuffer.  Dialogs from several
;; programs are asked one after the other, never on top of each other.
;;
;; How confirmations are asked is up to `veilgate-confirm-style'.

;;; Code:

(require 'rmc)
(require 'seq)
(require 'subr-x)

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
own key, through `read-multiple-choice'.  `y-or-n' asks with
`y-or-n-p', where y means OK and n means Cancel; a question with a
third, not-OK answer is still asked with the labels.

The value may also be a function, called with the question text and
the OK, Cancel and not-OK labels (the last nil when the question has
only two answers).  It returns `ok', `notok' or `cancel'; nil and a
quit (\\[keyboard-quit]) count as `cancel'."
  :type '(choice (const :tag "Choose among the button labels" choices)
                 (const :tag "Answer y or n" y-or-n)
                 (function :tag "Function"))
  :package-version '(veilgate . "1.1.1"))
(put 'veilgate-confirm-style 'risky-local-variable t)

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
  "Connection whose dialog is being asked; bound only while it is asked.")

(defvar veilgate--inhibit-withdraw nil
  "Non-nil while `veilgate--shutdown' closes the connections.")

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
      (message "veilgate: listening on %s" file))))

(defun veilgate-stop ()
  "Stop listening, close every connection and delete the socket."
  (interactive)
  (veilgate--shutdown)
  ;; Closing the connection of a dialog that is being asked withdraws it.
  (when (and veilgate--active (not (process-live-p veilgate--active)))
    (throw 'veilgate--withdrawn 'closed)))

(defun veilgate--shutdown ()
  "Close the server and every connection, and delete the socket."
  (let ((veilgate--inhibit-withdraw t)
        (server veilgate--server)
        (file veilgate--socket))
    (setq veilgate--server nil
          veilgate--socket nil)
    (remove-hook 'kill-emacs-hook #'veilgate--shutdown)
    (when server
      (delete-process server))
    (mapc #'delete-process veilgate--connections)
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

(defun veilgate--sentinel (proc _event)
  "Forget PROC once it is closed; withdraw its dialog when one is asked."
  (unless (process-live-p proc)
    (setq veilgate--connections (delq proc veilgate--connections)
          veilgate--queue (delq proc veilgate--queue))
    (process-put proc 'veilgate-lines nil)
    (process-put proc 'veilgate-texts nil)
    (when (and (eq proc veilgate--active) (not veilgate--inhibit-withdraw))
      (throw 'veilgate--withdrawn 'closed))))

(defun veilgate--filter (proc bytes)
  "Collect request lines from PROC out of BYTES and answer them.
The program sends one request at a time, a line ended by a line feed:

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
  (when (process-get proc 'veilgate-lines)
    (pcase (process-get proc 'veilgate-dialog)
      ('queued
       (setq veilgate--queue (delq proc veilgate--queue))
       (veilgate--end-dialog proc)
       (message "veilgate: a dialog was withdrawn: the program gave up on it"))
      ('asking
       (when (and (eq proc veilgate--active) (not veilgate--inhibit-withdraw))
         (throw 'veilgate--withdrawn 'superseded)))))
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
  "Answer PROC's waiting requests until one of them needs a dialog."
  ;; Sending an answer may run this filter again; the outer loop then
  ;; answers the new lines too, in order.
  (unless (process-get proc 'veilgate-draining)
    (process-put proc 'veilgate-draining t)
    (unwind-protect
        (let (item)
          (while (and (process-live-p proc)
                      (not (process-get proc 'veilgate-dialog))
                      (setq item (pop (process-get proc 'veilgate-lines))))
            (veilgate--handle proc item)))
      (process-put proc 'veilgate-draining nil))))

(defun veilgate--handle (proc line)
  "Answer the request LINE from PROC, or queue its dialog."
  (if (eq line 'too-long)
      (veilgate--send proc veilgate--reply-too-long)
    (let* ((blank (string-search " " line))
           (word (substring line 0 blank))
           (arg (if blank (substring line (1+ blank)) ""))
           (key (cdr (assoc word veilgate--text-commands))))
      (cond
       (key
        (setf (alist-get key (process-get proc 'veilgate-texts))
              (veilgate--unescape arg))
        (veilgate--send proc "OK\n"))
       ((member word '("GETPIN" "CONFIRM"))
        (process-put proc 'veilgate-kind
                     (if (equal word "GETPIN") 'passphrase 'confirm))
        (process-put proc 'veilgate-dialog 'queued)
        (setq veilgate--queue (nconc veilgate--queue (list proc)))
        (veilgate--schedule))
       ((equal word "NOP")
        (veilgate--send proc "OK\n"))
       ((equal word "BYE")
        (veilgate--send proc "OK\n")
        (delete-process proc))
       (t
        (veilgate--send proc veilgate--reply-unknown))))))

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

(defun veilgate--schedule ()
  "Make sure the queued dialogs are asked soon from the command loop."
  (unless (timerp veilgate--timer)
    (setq veilgate--timer (run-at-time 0 nil #'veilgate--run-queue))))

(defun veilgate--run-queue ()
  "Ask the queued dialogs one after the other."
  (setq veilgate--timer nil)
  ;; A timer that fires while a dialog is open leaves the queue to the
  ;; loop that asks it.
  (unless veilgate--active
    (let (proc)
      (while (setq proc (pop veilgate--queue))
        (when (process-live-p proc)
          (veilgate--run-dialog proc))))))

(defun veilgate--end-dialog (proc)
  "Forget the texts and the dialog state of PROC."
  (process-put proc 'veilgate-texts nil)
  (process-put proc 'veilgate-kind nil)
  (process-put proc 'veilgate-dialog nil))

(defun veilgate--run-dialog (proc)
  "Ask PROC's dialog and send the answer, unless PROC gives up on it."
  (let ((texts (process-get proc 'veilgate-texts))
        (kind (process-get proc 'veilgate-kind))
        reply outcome)
    (process-put proc 'veilgate-dialog 'asking)
    (unwind-protect
        (progn
          (setq outcome
                (catch 'veilgate--withdrawn
                  (let ((veilgate--active proc))
                    (setq reply (veilgate--with-dialog-frame
                                 (lambda ()
                                   (if (eq kind 'passphrase)
                                       (veilgate--ask-passphrase texts)
                                     (veilgate--ask-confirmation texts)))))
                    'answered)))
          (if (and (eq outcome 'answered)
                   (process-live-p proc)
                   (null (process-get proc 'veilgate-lines)))
              (veilgate--send proc reply)
            (message "veilgate: a dialog was withdrawn: %s"
                     (if (and (process-live-p proc) (not (eq outcome 'closed)))
                         "the program gave up on it"
                       "the program went away"))))
      (when reply
        (clear-string reply))
      (veilgate--end-dialog proc))
    (veilgate--drain proc)))

;;; Dialogs

(defun veilgate--dialog-frame ()
  "Return the frame to ask on, or nil when there is none.
Only a daemon may lack one: its initial frame is never shown."
  (let ((usable (lambda (frame)
                  (and (frame-live-p frame)
                       (not (equal (terminal-name (frame-terminal frame))
                                   "initial_terminal"))))))
    (cond ((or noninteractive (not (daemonp))) (selected-frame))
          ((funcall usable (selected-frame)) (selected-frame))
          (t (seq-find usable (frame-list))))))

(defun veilgate--with-dialog-frame (ask)
  "Call ASK on a frame the user can see and return its answer.
Answer as cancelled when there is no such frame."
  (let ((frame (veilgate--dialog-frame)))
    (cond ((null frame)
           (message "veilgate: no frame to ask on; dialog cancelled")
           (copy-sequence veilgate--reply-cancelled))
          ((eq frame (selected-frame)) (funcall ask))
          (t (with-selected-frame frame (funcall ask))))))

(defun veilgate--text (texts key)
  "Return the text stored under KEY in TEXTS, decoded, or nil."
  (let ((bytes (alist-get key texts)))
    (and bytes (decode-coding-string bytes 'utf-8-unix))))

(defun veilgate--header (texts error-text)
  "Return the title and description in TEXTS and ERROR-TEXT as prompt lines.
ERROR-TEXT, shown in the `error' face, may be nil."
  (let ((title (veilgate--text texts 'title))
        (description (veilgate--text texts 'description)))
    (concat (and title (not (string-empty-p title))
                 (concat (propertize title 'face 'bold) "\n"))
            (and description (not (string-empty-p description))
                 (concat description "\n"))
            (and error-text (not (string-empty-p error-text))
                 (concat (propertize error-text 'face 'error) "\n")))))

(defun veilgate--prompt-text (label default)
  "Return LABEL, or DEFAULT when LABEL is nil or empty, ready as a prompt."
  (let ((text (if (and label (not (string-empty-p label))) label default)))
    (if (string-match-p "[[:space:]]\\'" text) text (concat text " "))))

(defun veilgate--escaped-length (bytes)
  "Return the length of BYTES once percent-escaped."
  (let ((n 0))
    (dotimes (i (length bytes))
      (setq n (+ n (if (memq (aref bytes i) '(?\n ?\r ?%)) 3 1))))
    n))

(defun veilgate--data-reply (bytes)
  "Return the GETPIN answer carrying BYTES, or nil when they are too long.
The answer is \"D\" lines with the escaped BYTES, an escape never split
between two lines, and a final \"OK\" line."
  (when (<= (veilgate--escaped-length bytes) veilgate--max-data)
    (let ((room (- veilgate--max-data-line 3))
          (size 3) (fill 0))
      ;; First pass: the size of the answer.
      (dotimes (i (length bytes))
        (let ((w (if (memq (aref bytes i) '(?\n ?\r ?%)) 3 1)))
          (when (or (= fill 0) (> (+ fill w) room))
            (setq size (+ size 3) fill 0))
          (setq size (+ size w) fill (+ fill w))))
      ;; Second pass: write it in place, so no other string holds it.
      (let ((reply (make-string size ?\s))
            (pos 0))
        (setq fill 0)
        (dotimes (i (length bytes))
          (let* ((b (aref bytes i))
                 (w (if (memq b '(?\n ?\r ?%)) 3 1)))
            (when (or (= fill 0) (> (+ fill w) room))
              (when (> pos 0)
                (aset reply pos ?\n)
                (setq pos (1+ pos)))
              (aset reply pos ?D)
              (setq pos (+ pos 2) fill 0))
            (if (= w 1)
                (aset reply pos b)
              (aset reply pos ?%)
              (aset reply (+ pos 1) (aref "0123456789ABCDEF" (/ b 16)))
              (aset reply (+ pos 2) (aref "0123456789ABCDEF" (% b 16))))
            (setq pos (+ pos w) fill (+ fill w))))
        (when (> pos 0)
          (aset reply pos ?\n)
          (setq pos (1+ pos)))
        (aset reply pos ?O)
        (aset reply (+ pos 1) ?K)
        (aset reply (+ pos 2) ?\n)
        reply))))

(defun veilgate--read-secret (prompt)
  "Read a passphrase with PROMPT and forget the keys typed for it."
  (prog1 (read-passwd prompt)
    (clear-this-command-keys)))

(defun veilgate--ask-passphrase (texts)
  "Ask for a passphrase as TEXTS describe and return the answer to send.
When TEXTS hold a repeat label, the passphrase is asked twice and asked
again from the start until both entries match."
  (let ((error-text (veilgate--text texts 'error))
        (prompt (veilgate--prompt-text (veilgate--text texts 'prompt)
                                       "Passphrase:"))
        (repeat (veilgate--text texts 'repeat))
        (mismatch (or (veilgate--text texts 'repeat-error)
                      "The entries do not match; try again"))
        first second bytes reply)
    (unwind-protect
        (condition-case nil
            ;; Timers run with quitting inhibited; the user's C-g must
            ;; still cancel the entry.
            (let ((inhibit-quit nil))
              (while (not reply)
                (setq first (veilgate--read-secret
                             (concat (veilgate--header texts error-text) prompt)))
                (setq bytes (encode-coding-string first 'utf-8-unix))
                (cond
                 ((> (veilgate--escaped-length bytes) veilgate--max-data)
                  (setq error-text (format "Too long: at most %d bytes, where each \
%%, CR and LF counts three" veilgate--max-data)))
                 ((and repeat
                       (progn
                         (setq second (veilgate--read-secret
                                       (concat (veilgate--header texts nil)
                                               (veilgate--prompt-text
                                                repeat "Repeat:"))))
                         (not (string= first second))))
                  (setq error-text mismatch))
                 (t (setq reply (veilgate--data-reply bytes))))
                (dolist (s (list first second bytes))
                  (when s (clear-string s)))
                (setq first nil second nil bytes nil)))
          (quit (setq reply (copy-sequence veilgate--reply-cancelled))))
      (dolist (s (list first second bytes))
        (when s (clear-string s))))
    reply))

(defun veilgate--label (label default)
  "Return LABEL, or DEFAULT when it is nil or empty, and its key.
The value is (TEXT . KEY).  An underscore in LABEL marks the next
character as its key and is not shown; two underscores show one."
  (let* ((raw (if (and label (not (string-empty-p label))) label default))
         (key nil) (i 0) (n (length raw)) chars)
    (while (< i n)
      (let ((c (aref raw i)))
        (if (and (= c ?_) (< (1+ i) n))
            (let ((next (aref raw (1+ i))))
              (unless (or key (= next ?_)) (setq key (downcase next)))
              (push next chars)
              (setq i (+ i 2)))
          (push c chars)
          (setq i (1+ i)))))
    (cons (concat (nreverse chars)) key)))

(defun veilgate--choices (labels)
  "Return `read-multiple-choice' entries for LABELS, and their answers.
LABELS is a list of (ANSWER TEXT . KEY).  The value is a list of
\(ENTRY . ANSWER), where each ENTRY is (KEY TEXT) with a distinct KEY,
the marked one when it is free."
  (let (taken choices)
    (dolist (label labels (nreverse choices))
      (let* ((text (cadr label))
             (key (seq-find (lambda (c) (and (not (memq c taken))
                                             (not (memq c '(?? ?\s)))))
                            (append (and (cddr label) (list (cddr label)))
                                    (downcase text)
                                    "123456789" nil))))
        (push key taken)
        (push (cons (list key text) (car label)) choices)))))

(defun veilgate--confirm (header ok cancel notok)
  "Ask the question HEADER with the labels OK, CANCEL and NOTOK.
Each label is a (TEXT . KEY) pair; NOTOK is nil for a question with
two answers.  Return `ok', `notok' or `cancel'; a quit propagates."
  (cond
   ((functionp veilgate-confirm-style)
    (funcall veilgate-confirm-style header (car ok) (car cancel) (car notok)))
   ((and (eq veilgate-confirm-style 'y-or-n) (not notok))
    (if (y-or-n-p (format "%s%s? " header (car ok))) 'ok 'cancel))
   (t
    (let* ((choices (veilgate--choices
                     (delq nil (list (cons 'ok ok)
                                     (and notok (cons 'notok notok))
                                     (cons 'cancel cancel)))))
           (entry (read-multiple-choice
                   (if (string-empty-p header) "Confirm"
                     (string-trim-right header))
                   (mapcar #'car choices))))
      (cdr (assoc entry choices))))))

(defun veilgate--ask-confirmation (texts)
  "Ask the confirmation that TEXTS describe and return the answer to send."
  (let* ((notok (veilgate--text texts 'notok))
         (answer
          (condition-case nil
              ;; Timers run with quitting inhibited; the user's C-g
              ;; must still cancel the question.
              (let ((inhibit-quit nil))
                (veilgate--confirm
                 (veilgate--header texts (veilgate--text texts 'error))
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

;;;###autoload
(define-minor-mode veilgate-mode
  "Answer dialogs of the veilgate-emacs program in this Emacs.
When the mode is on, Emacs listens on `veilgate-socket-file' and asks
the user for the passphrases and confirmations the program requests."
  :global t
  :group 'veilgate
  (if veilgate-mode
      (condition-case err
          (veilgate-start)
        (error
         (setq veilgate-mode nil)
         (display-warning 'veilgate (error-message-string err) :error)))
    (veilgate-stop)))

(provide 'veilgate)
;;; veilgate.el ends here
