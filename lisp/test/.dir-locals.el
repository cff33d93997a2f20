;;; .dir-locals.el --- The test folder is no part of the installed package -*- no-byte-compile: t -*-

;; A package install that compiles the whole checkout (package-vc) passes
;; over these files: they need the test folder on the load path and the
;; built program.  The project's own checks compile them with directory
;; variables turned off (test/run-emacs).

((emacs-lisp-mode . ((no-byte-compile . t))))
