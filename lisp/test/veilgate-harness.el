;;; veilgate-harness.el --- Batch Emacs that answers veilgate dialogs from a script -*- lexical-binding: t -*-

;;; Commentary:

;; For end-to-end tests of the veilgate-emacs program: a batch Emacs
;; that listens like a user's Emacs, with the user replaced by a script.
;;
;;   TMPDIR=DIR \
;;   VEILGATE_HARNESS_SCRIPT=answers.el \
;;   VEILGATE_HARNESS_LOG=dialogs.log \
;;   EMACS -Q --batch -L LISP-DIR -L LISP-DIR/test -l veilgate-harness \
;;     -f veilgate-harness-serve
;;
;; It listens on DIR/emacs<uid>/veilgate (it says so on standard error
;; once the socket exists) and serves until it is killed, or until
;; VEILGATE_HARNESS_LIFETIME seconds (default 120) have passed.
;;
;; The script file holds one Lisp list; each dialog takes the next
;; element:
;;
;;   "text"          a passphrase entry (each entry of a repeat pair
;;                   takes its own element)
;;   ok notok cancel the answer to a confirmation
;;   quit            the user quits (C-g), in either kind of dialog
;;   (hold SECONDS)  keep this entry open that long, so that the program
;;                   can give up on it; if it does not, the entry takes
;;                   the next element
;;
;; When the script runs out, every further entry is a quit.  Each entry
;; asked is appended to the log as one line, a printed Lisp form:
;;
;;   (passphrase PROMPT)               PROMPT as shown, properties removed
;;   (confirm TEXT OK CANCEL NOTOK)    NOTOK is nil when there is none
;;   (withdrawn)                       the program gave up on an entry

;;; Code:

(require 'veilgate)

(defvar veilgate-harness--script nil
  "Answers not used yet.")

(defvar veilgate-harness--log nil
  "File the dialogs are logged to, or nil.")

(defvar veilgate-harness--withdrawn nil
  "Non-nil while a hold has not run to its end.")

(defun veilgate-harness--note (form)
  "Append FORM to the log file, one line."
  (when veilgate-harness--log
    (let ((coding-system-for-write 'utf-8-unix)
          (print-escape-newlines t))
      (write-region (concat (prin1-to-string form) "\n") nil
                    veilgate-harness--log 'append 'silent))))

(defun veilgate-harness--next ()
  "Return the next scripted answer, after waiting out any hold."
  (let ((answer (if veilgate-harness--script
                    (pop veilgate-harness--script)
                  'quit)))
    (if (eq (car-safe answer) 'hold)
        (let ((deadline (+ (float-time) (cadr answer)))
              (veilgate-harness--withdrawn t))
          ;; A withdrawal throws out of this wait.
          (unwind-protect
              (progn
                (while (< (float-time) deadline)
                  (accept-process-output nil 0.05))
                (setq veilgate-harness--withdrawn nil))
            (when veilgate-harness--withdrawn
              (veilgate-harness--note '(withdrawn))))
          (veilgate-harness--next))
      answer)))

(defun veilgate-harness--read-passwd (prompt &rest _)
  "Stand in for `read-passwd': log PROMPT and answer from the script."
  (veilgate-harness--note (list 'passphrase (substring-no-properties prompt)))
  (let ((answer (veilgate-harness--next)))
    (if (stringp answer)
        (copy-sequence answer)
      (signal 'quit nil))))

(defun veilgate-harness--confirm (text ok cancel notok)
  "Stand in for the user: log TEXT and the labels OK, CANCEL and NOTOK."
  (veilgate-harness--note (list 'confirm (substring-no-properties text)
                                ok cancel notok))
  (let ((answer (veilgate-harness--next)))
    (if (memq answer '(ok notok cancel))
        answer
      (signal 'quit nil))))

(defun veilgate-harness-serve ()
  "Listen and answer dialogs from the script; see the Commentary."
  (let ((script (getenv "VEILGATE_HARNESS_SCRIPT"))
        (lifetime (string-to-number
                   (or (getenv "VEILGATE_HARNESS_LIFETIME") "120"))))
    (setq veilgate-harness--log (getenv "VEILGATE_HARNESS_LOG")
          veilgate-harness--script
          (and script
               (with-temp-buffer
                 (insert-file-contents script)
                 (read (current-buffer)))))
    (setq veilgate-confirm-style #'veilgate-harness--confirm)
    (fset 'read-passwd #'veilgate-harness--read-passwd)
    (veilgate-start)
    (let ((deadline (+ (float-time) lifetime)))
      (while (< (float-time) deadline)
        (accept-process-output nil 0.1)))
    (veilgate-stop)
    (kill-emacs 0)))

(provide 'veilgate-harness)
;;; veilgate-harness.el ends here
