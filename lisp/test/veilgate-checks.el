;;; veilgate-checks.el --- Style checks of veilgate.el for batch runs -*- lexical-binding: t -*-

;;; Commentary:

;; Run from CTest:
;;
;;   EMACS -Q --batch -l veilgate-checks.el \
;;     -f veilgate-checks-checkdoc-and-exit FILE...
;;   EMACS -Q --batch -L PACKAGE-LINT-DIR -l veilgate-checks.el \
;;     -f veilgate-checks-package-lint-and-exit FILE...
;;
;; Both print every finding as FILE:LINE: TEXT and exit with status 1
;; when there was one.  `checkdoc-file' itself exits 0 whatever it finds,
;; and package-lint is wrapped to drop one finding that is out of date.

;;; Code:

(defvar checkdoc-create-error-function)
(declare-function checkdoc-file "checkdoc" (file))
(declare-function package-lint-buffer "package-lint" (&optional buffer))

(defun veilgate-checks-checkdoc-and-exit ()
  "Run checkdoc on the files left on the command line and exit."
  (require 'checkdoc)
  (let ((findings 0))
    (dolist (file command-line-args-left)
      (let ((checkdoc-create-error-function
             (lambda (text start _end &optional _unfixable)
               (setq findings (1+ findings))
               (message "%s:%d: %s" file (line-number-at-pos start) text)
               nil)))
        (checkdoc-file file)))
    (kill-emacs (if (zerop findings) 0 1))))

(defconst veilgate-checks--stale-lint
  "This makes the package uninstallable in all released Emacs versions."
  "Finding of package-lint releases made before Emacs 28.1 came out.
Those releases take any Emacs 28 dependency for an unreleased one.")

(defun veilgate-checks-package-lint-and-exit ()
  "Run package-lint on the files left on the command line and exit.
Warnings count as failures, except `veilgate-checks--stale-lint'."
  (require 'package-lint)
  ;; package-lint asks package.el about dependencies; keep it away from
  ;; the user's own package directory.
  (let ((package-user-dir (make-temp-file "veilgate-elpa" t)))
    (unwind-protect (package-initialize)
      (delete-directory package-user-dir t)))
  (let ((findings 0))
    (dolist (file command-line-args-left)
      (with-temp-buffer
        (insert-file-contents file t)
        (emacs-lisp-mode)
        (pcase-dolist (`(,line ,col ,type ,text) (package-lint-buffer))
          (unless (equal text veilgate-checks--stale-lint)
            (setq findings (1+ findings))
            (message "%s:%d:%d: %s: %s" file line col type text)))))
    (kill-emacs (if (zerop findings) 0 1))))

(provide 'veilgate-checks)
;;; veilgate-checks.el ends here
