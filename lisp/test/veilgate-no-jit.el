;;; veilgate-no-jit.el --- Test Emacs processes compile nothing natively -*- lexical-binding: t -*-

;;; Commentary:

;; Loaded first by every Emacs the tests start, before any other
;; library, with EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION set in its
;; environment as well.  An Emacs built with native compilation would
;; otherwise compile the libraries it loads in the background, into the
;; private home of each test and the temporary directory, and slow every
;; test down.  The variables differ between Emacs versions; those this
;; Emacs does not have are left alone.

;;; Code:

(dolist (variable '(native-comp-jit-compilation
                    native-comp-deferred-compilation
                    native-comp-enable-subr-trampolines
                    comp-enable-subr-trampolines))
  (when (boundp variable)
    (set variable nil)))

(when (boundp 'inhibit-automatic-native-compilation)
  (set 'inhibit-automatic-native-compilation t))

(provide 'veilgate-no-jit)
;;; veilgate-no-jit.el ends here
