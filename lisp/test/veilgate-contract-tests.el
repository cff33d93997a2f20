;;; veilgate-contract-tests.el --- The package's copies of the program's values -*- lexical-binding: t -*-

;;; Commentary:

;; The program prints what both sides must agree on as one Lisp form
;; (tests/contract/contract_dump), read here from the file named by
;; VEILGATE_CONTRACT_DUMP.  Each entry names the symbol that holds the
;; package's copy and how to compare it; a copy that differs, or a symbol
;; that is gone, fails `veilgate-contract-copies-match'.  The other tests
;; hold the rules where the two sides once disagreed: the private folder,
;; the state directory and the characters shown as marks.

;;; Code:

(require 'ert)
(require 'veilgate)
(require 'veilgate-check)
(require 'veilgate-remote)
(require 'veilgate-tests)

(defun veilgate-contract-tests--dump ()
  "Return the program's contract, read from VEILGATE_CONTRACT_DUMP."
  (let ((file (getenv "VEILGATE_CONTRACT_DUMP")))
    (unless (and file (file-readable-p file))
      (error "VEILGATE_CONTRACT_DUMP names no readable file: %S" file))
    (with-temp-buffer
      (insert-file-contents file)
      (read (current-buffer)))))

(defun veilgate-contract-tests--socket-file (tmpdir)
  "Return `veilgate-socket-file' with TMPDIR set to TMPDIR, or unset if nil."
  (let ((process-environment (copy-sequence process-environment)))
    (setenv "TMPDIR" tmpdir)
    (veilgate-socket-file)))

(defun veilgate-contract-tests--record-file (state-home home)
  "Return `veilgate-check-record-file' under STATE-HOME and HOME."
  (let ((process-environment (copy-sequence process-environment)))
    (setenv "XDG_STATE_HOME" state-home)
    (setenv "HOME" home)
    (veilgate-check-record-file)))

(defun veilgate-contract-tests--check (symbol how value)
  "Check the package's copy held by SYMBOL against VALUE, compared by HOW."
  (pcase how
    (:value (should (boundp symbol))
            (should (equal (symbol-value symbol) value)))
    (:keys (should (boundp symbol))
           (should (equal (mapcar #'car (symbol-value symbol)) value)))
    (:standard (should (get symbol 'standard-value))
               (should (equal (eval (car (get symbol 'standard-value)) t) value)))
    (:socket
     (should (fboundp symbol))
     (pcase-let ((`(,default ,prefix ,name) value))
       (should (equal name (eval (car (get 'veilgate-socket-name 'standard-value)) t)))
       (let ((veilgate-socket-name name))
         (should (equal (veilgate-contract-tests--socket-file nil)
                        (format "%s/%s%d/%s" default prefix (user-real-uid) name)))
         (should (equal (veilgate-contract-tests--socket-file "/some/tmp")
                        (format "/some/tmp/%s%d/%s" prefix (user-real-uid) name))))))
    (:state-home
     (should (fboundp symbol))
     (dolist (row value)
       (ert-info ((format "XDG_STATE_HOME=%S" (car row)))
         (should (string-prefix-p
                  (file-name-as-directory
                   (if (cdr row)
                       (car row)
                     (concat "/the/home/" veilgate-check--state-home-fallback)))
                  (veilgate-contract-tests--record-file (car row) "/the/home"))))))
    (:escape
     (should (fboundp symbol))
     (dolist (row value)
       (ert-info ((format "byte %d" (car row)))
         (should (equal (funcall symbol (car row)) (cdr row))))))
    (_ (ert-fail (format "unknown comparison %S for %S" how symbol)))))

(ert-deftest veilgate-contract-copies-match ()
  "Every copy the package keeps of a program's value is that value."
  (let ((contract (veilgate-contract-tests--dump)))
    (should (consp contract))
    (dolist (entry contract)
      (ert-info ((format "%S" (car entry)))
        (apply #'veilgate-contract-tests--check entry)))))

(ert-deftest veilgate-contract-private-folder ()
  "A socket folder with any group or other mode bit is refused.
0740 and 0704 give no search bit to group or others, and are
refused all the same, as the program refuses them."
  (dolist (mode '(#o740 #o704 #o720 #o755 #o701))
    (ert-info ((format "mode %04o" mode))
      (veilgate-test-with-tmpdir
        (let ((dir (directory-file-name
                    (file-name-directory (veilgate-socket-file)))))
          (make-directory dir)
          (set-file-modes dir mode)
          (let ((err (should-error (veilgate-start) :type 'user-error)))
            (should (string-search dir (cadr err)))
            (should (string-search (format "%04o" mode) (cadr err))))
          (should-not veilgate--server)
          (should-not (file-exists-p (veilgate-socket-file)))))))
  (veilgate-test-with-tmpdir
    (let ((dir (directory-file-name
                (file-name-directory (veilgate-socket-file)))))
      (make-directory dir)
      (set-file-modes dir #o700)
      (veilgate-start)
      (should veilgate--server)
      (should (file-exists-p (veilgate-socket-file))))))

(ert-deftest veilgate-contract-state-home ()
  "Only an absolute XDG_STATE_HOME names the state directory.
\"~/state\" is not one: the program does not expand it, so the record
is read below HOME, where the program writes it."
  (dolist (row '(("~/state" . "/the/home/.local/state/veilgate-emacs/failures")
                 ("state" . "/the/home/.local/state/veilgate-emacs/failures")
                 ("" . "/the/home/.local/state/veilgate-emacs/failures")
                 (nil . "/the/home/.local/state/veilgate-emacs/failures")
                 ("/st/home" . "/st/home/veilgate-emacs/failures")))
    (ert-info ((format "XDG_STATE_HOME=%S" (car row)))
      (should (equal (veilgate-contract-tests--record-file (car row) "/the/home")
                     (cdr row))))))

(ert-deftest veilgate-contract-marked-characters ()
  "Characters that draw nothing or change the drawing are shown as marks.
Format, control, bidirectional, tag, variation-selector and filler
characters, as the terminal replaces them; their neighbours, tab and
line feed stay as they are."
  (dolist (row '((#x00AD . "<U+00AD>") (#x034F . "<U+034F>")
                 (#x180E . "<U+180E>") (#x2028 . "<U+2028>")
                 (#x2029 . "<U+2029>") (#xFE0F . "<U+FE0F>")
                 (#x3164 . "<U+3164>") (#x115F . "<U+115F>")
                 (#x2800 . "<U+2800>") (#x1D173 . "<U+1D173>")
                 (#x01 . "<U+0001>") (#x1B . "<U+001B>") (#x85 . "<U+0085>")
                 (?\t . "\t") (?\n . "\n") (#x2801 . "\u2801")
                 (#xE0041 . "<U+E0041>") (#xE0000 . "<U+E0000>")
                 (#xE007F . "<U+E007F>") (#xFFF9 . "<U+FFF9>")
                 (#xFFFA . "<U+FFFA>") (#xFFFB . "<U+FFFB>")
                 (#x202E . "<U+202E>") (#x200B . "<U+200B>")
                 (#x061C . "<U+061C>") (#xFEFF . "<U+FEFF>")
                 (#xFFF8 . "\uFFF8") (#xFFFC . "\uFFFC")
                 (#xE0080 . "\U000E0080") (#x2010 . "\u2010")))
    (ert-info ((format "U+%04X" (car row)))
      (should (equal (veilgate--visible (string ?a (car row) ?b))
                     (concat "a" (cdr row) "b")))))
  (dolist (class veilgate--marked-classes)
    (dolist (range (cdr class))
      (dolist (code (list (car range) (cdr range)))
        (ert-info ((format "%s U+%04X" (car class) code))
          (should (equal (veilgate--visible (string code))
                         (format "<U+%04X>" code))))))))

(provide 'veilgate-contract-tests)
;;; veilgate-contract-tests.el ends here
