;;; veilgate-test-load.el --- Load a test suite, or end Emacs saying why -*- lexical-binding: t -*-

;;; Commentary:

;; The runners of the suites in a real terminal and under X load the
;; suite named by VEILGATE_TEST_SUITE with this file:
;;
;;   VEILGATE_TEST_SUITE=veilgate-terminal-tests \
;;   VEILGATE_TEST_RESULT=DIR/result \
;;   EMACS -Q -L LISP-DIR -L LISP-DIR/test -l veilgate-test-load ...
;;
;; When the suite (or the package it tests) fails to load, the error
;; message is written to the result file, "failed" to RESULT.done, and
;; Emacs exits: the runner reports it at once instead of waiting for a
;; test that never starts.

;;; Code:

(let ((suite (getenv "VEILGATE_TEST_SUITE"))
      (result (getenv "VEILGATE_TEST_RESULT")))
  (condition-case err
      (require (intern suite))
    (error
     (let ((coding-system-for-write 'utf-8-unix))
       (write-region (format "Loading %s failed: %s\n" suite
                             (error-message-string err))
                     nil result nil 'silent)
       (write-region "failed" nil (concat result ".done") nil 'silent))
     (kill-emacs 1))))

(provide 'veilgate-test-load)
;;; veilgate-test-load.el ends here
