;;; installed-probe.el --- What an Emacs made of the installed add-on -*- lexical-binding: t -*-

;;; Commentary:

;; Loaded into an Emacs daemon started as a user starts Emacs, with
;; "(veilgate-mode 1)" alone as its init file, after the installed
;; veilgate package was activated from the system's package directories.
;; `veilgate-installed-probe' writes one line "FILE|HOW|LISTENING|end"
;; for the package tests to read: the file veilgate was loaded from,
;; whether its code is compiled, and whether the socket is there.  Native
;; compilation in the background, if any, is let finish first, so that
;; what it would leave in the home directory is there to see.

;;; Code:

(defun veilgate-installed-probe (result-file)
  "Write what was loaded of veilgate into RESULT-FILE, then end Emacs."
  (let* ((file (symbol-file 'veilgate-mode))
         (function (and (fboundp 'veilgate-start) (symbol-function 'veilgate-start)))
         (deadline (+ (float-time) 60)))
    (while (and (fboundp 'comp-async-runnings) (< (float-time) deadline)
                (or (bound-and-true-p comp-files-queue) (> (comp-async-runnings) 0)))
      (sleep-for 0.2))
    (write-region
     (format "%s|%s|%s|end" file
             (if (or (byte-code-function-p function)
                     (and (fboundp 'subr-native-elisp-p) (subr-native-elisp-p function)))
                 'compiled 'interpreted)
             (and (fboundp 'veilgate-socket-file) (file-exists-p (veilgate-socket-file))))
     nil result-file)
    (kill-emacs 0)))

(provide 'installed-probe)
;;; installed-probe.el ends here
