;;; veilgate-terminal-tests.el --- ERT tests of veilgate.el in a real terminal -*- lexical-binding: t -*-

;;; Commentary:

;; These tests need what a batch Emacs lacks: the real minibuffer, the
;; real `read-passwd', a command loop and keys typed on a terminal.
;; `run-in-terminal' starts an `emacs -nw' inside a private tmux
;; server and runs one of them with `veilgate-terminal-run'; the test
;; types with `tmux send-keys' on the socket in VEILGATE_TEST_TMUX,
;; into the pane "main:0".  Keys typed on a second terminal need a
;; command loop at top level, which an ERT test does not have; the
;; end-to-end tests with an Emacs daemon cover them.
;;
;; A test body cannot type while a question is open: the question runs
;; in a recursive edit below it.  So a test arranges its keys first,
;; with `veilgate-tt--when', a timer that types once its condition
;; holds, and then runs the command loop with `veilgate-tt--loop-until'
;; until the answer is in.  Assertions stay in the test body: an error
;; inside a timer would only be logged.  Every wait is bounded by
;; `veilgate-test--patience'.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'veilgate)
(require 'veilgate-tests)
(require 'veilgate-remote)

;;;; Running in the terminal

(defun veilgate-terminal-run (test file)
  "Run the ERT TEST, write its messages to FILE and exit Emacs.
FILE.done receives \"passed\" or \"failed\"."
  (let ((passed nil))
    ;; Should the test hang, the runner shows what it said so far.
    (run-at-time 1 1 (lambda ()
                       (let ((coding-system-for-write 'utf-8-unix))
                         (with-current-buffer (messages-buffer)
                           (write-region nil nil (concat file ".messages")
                                         nil 'silent)))))
    (unwind-protect
        (let ((stats (ert-run-tests-batch test)))
          (setq passed (zerop (ert-stats-completed-unexpected stats))))
      (let ((coding-system-for-write 'utf-8-unix))
        (with-current-buffer (messages-buffer)
          (write-region nil nil file nil 'silent))
        (write-region (if passed "passed" "failed") nil (concat file ".done")
                      nil 'silent))
      (kill-emacs 0))))

;;;; Keys and screen

(defun veilgate-tt--tmux (&rest args)
  "Run tmux with ARGS on the test's server and return its output."
  (with-temp-buffer
    (apply #'call-process "tmux" nil t nil
           "-S" (getenv "VEILGATE_TEST_TMUX") args)
    (buffer-string)))

(defun veilgate-tt--type (text &optional pane)
  "Type TEXT literally into PANE, by default the first frame's."
  (veilgate-tt--tmux "send-keys" "-t" (or pane "main:0") "-l" text))

(defun veilgate-tt--key (key &optional pane)
  "Press KEY, a tmux key name such as Enter, in PANE."
  (veilgate-tt--tmux "send-keys" "-t" (or pane "main:0") key))

(defun veilgate-tt--screen (&optional pane)
  "Return the text on the screen of PANE."
  (veilgate-tt--tmux "capture-pane" "-p" "-t" (or pane "main:0")))

(defun veilgate-tt--what-shows ()
  "Return what the user sees of the open question, to explain a failure.
That is the terminal's screen; under X, where there is no tmux pane,
the prompt of the open minibuffer (never the entry)."
  (if (getenv "VEILGATE_TEST_TMUX")
      (veilgate-tt--screen)
    (format "(no terminal) the prompt: %s" (or (minibuffer-prompt) "none"))))

(defun veilgate-tt--when (pred action)
  "Run ACTION once, from a timer, as soon as PRED gives non-nil.
Give up silently after `veilgate-test--patience' seconds; the test
then fails on the answer that did not come."
  (let ((deadline (+ (float-time) veilgate-test--patience))
        (timer nil))
    (setq timer
          (run-at-time 0.05 0.05
                       (lambda ()
                         (cond ((> (float-time) deadline)
                                (cancel-timer timer))
                               ((funcall pred)
                                (cancel-timer timer)
                                (funcall action))))))
    timer))

(defun veilgate-tt--loop-until (what pred)
  "Run the command loop until PRED gives non-nil; fail naming WHAT.
PRED is only asked while no minibuffer is open above this loop.  When
a minibuffer is still open a second after the time is up, the loop is
left at once and the test fails with the screen, rather than waiting
for the runner to give up."
  (let* ((depth (1+ (recursion-depth)))
         (deadline (+ (float-time) veilgate-test--patience))
         (timer nil)
         (value nil))
    (setq timer
          (run-at-time 0.05 0.05
                       (lambda ()
                         (cond ((and (= (recursion-depth) depth)
                                     (or (setq value (funcall pred))
                                         (> (float-time) deadline)))
                                (cancel-timer timer)
                                (exit-recursive-edit))
                               ((> (float-time) (1+ deadline))
                                (cancel-timer timer)
                                (throw 'veilgate-tt--late
                                       (veilgate-tt--what-shows)))))))
    (let ((screen (unwind-protect
                      (catch 'veilgate-tt--late (recursive-edit) nil)
                    (cancel-timer timer))))
      (when screen
        (ert-fail (format "Timed out waiting for %s; the screen:\n%s"
                          what screen))))
    (or value (ert-fail (format "Timed out waiting for %s" what)))))

(defun veilgate-tt--settled-p ()
  "Return non-nil once a confirmation has been shown long enough to answer.
See `veilgate-confirm-pause'.  The keys typed before must have been
read: until then the time of the last key is not known, and a key
typed now would count as typed ahead of a question they make Emacs
ask afresh."
  (and veilgate--question
       (active-minibuffer-window)
       (not (input-pending-p))
       (>= (- (float-time) (veilgate--question-last-key-time veilgate--question))
           (+ veilgate-confirm-pause 0.1))))

(defvar veilgate-tt--opened 0
  "How many minibuffers were opened since the test began.")

(defun veilgate-tt--count-opened ()
  "Count a minibuffer that opens."
  (setq veilgate-tt--opened (1+ veilgate-tt--opened)))

(defun veilgate-tt--guard-over-p ()
  "Return non-nil when the open question's entry takes keys.
A person reads the question before typing: the guard of a passphrase
entry drops the keys typed within `veilgate--quiet-time' seconds of
its opening (see `veilgate--guarded-p')."
  (let* ((question veilgate--question)
         (guard (and question (veilgate--question-guard question))))
    (or (not guard)
        (> (- (float-time) guard) (+ veilgate--quiet-time 0.15)))))

(defun veilgate-tt--asking-p (text &optional nth)
  "Return non-nil when the NTH question is open and TEXT is on the screen.
NTH defaults to 1; a question asked again counts anew.  Keys typed
before the question opens would be discarded as type-ahead, and so
would keys typed before its entry's guard is over."
  (and (active-minibuffer-window)
       (>= veilgate-tt--opened (or nth 1))
       (veilgate-tt--guard-over-p)
       (string-search text (veilgate-tt--screen))))

(defun veilgate-tt--answer (client)
  "Run the command loop until CLIENT has the answer to its dialog.
The replies to the texts sent before the dialog must all be \"OK\"."
  (let ((replies nil))
    (veilgate-tt--loop-until
     "a reply"
     (lambda ()
       (let ((received (veilgate-test--take-status client)))
         (while (string-match "^\\(?:OK\\|ERR\\)\\(?: [^\n]*\\)?\n"
                              received)
           (push (substring received 0 (match-end 0)) replies)
           (setq received (substring received (match-end 0))))
         (process-put client 'received received)
         (> (length replies) (or (process-get client 'texts) 0)))))
    (should (equal (cdr replies)
                   (make-list (or (process-get client 'texts) 0) "OK\n")))
    (process-put client 'texts 0)
    (car replies)))

(defmacro veilgate-tt-with-server (&rest body)
  "Run BODY with the server listening in a temporary TMPDIR.
Nothing is stubbed: questions go to the real minibuffer."
  (declare (indent 0) (debug t))
  `(veilgate-test-with-tmpdir
     (setq veilgate-tt--opened 0)
     (add-hook 'minibuffer-setup-hook #'veilgate-tt--count-opened)
     (unwind-protect
         (progn (veilgate-start)
                ,@body)
       (remove-hook 'minibuffer-setup-hook #'veilgate-tt--count-opened))))

(defun veilgate-tt--ask (client lines)
  "Send LINES, each a request, on CLIENT in one write, as the program does.
The last line opens a dialog.  Nothing is waited for here: the dialog
opens once the test runs the command loop."
  (process-put client 'texts (1- (length lines)))
  (process-send-string client
                       (mapconcat (lambda (l) (concat l "\n")) lines "")))

(defun veilgate-tt--keys-text ()
  "Return the characters in the record of recent keys, as a string."
  (concat (seq-filter #'characterp (recent-keys))))

(defun veilgate-tt--strings-in (tree)
  "Return every string within TREE, a list structure."
  (cond ((stringp tree) (list tree))
        ((consp tree) (append (veilgate-tt--strings-in (car tree))
                              (veilgate-tt--strings-in (cdr tree))))
        ((vectorp tree) (veilgate-tt--strings-in (append tree nil)))
        (t nil)))

(defun veilgate-tt--undo-holding (secret)
  "Return the buffers with a string containing SECRET in their undo list."
  (seq-filter
   (lambda (buffer)
     (let ((undo (buffer-local-value 'buffer-undo-list buffer)))
       (and (listp undo)
            (seq-some (lambda (s) (string-search secret s))
                      (veilgate-tt--strings-in undo)))))
   (buffer-list)))

(defun veilgate-tt--buffers-holding (text)
  "Return the live buffers with TEXT in their text.
The buffer in which Emacs decodes process output is left out: the
test's client, which stands in for the program, receives the answer
through it.  Sending the answer does not touch it."
  (seq-filter (lambda (buffer)
                (and (not (equal (buffer-name buffer)
                                 " *code-conversion-work*"))
                     (veilgate-tt--holds-p buffer text)))
              (buffer-list)))

(defun veilgate-tt--holds-p (buffer text)
  "Return non-nil when TEXT is in the text of BUFFER."
  (seq-filter (lambda (buffer)
                (with-current-buffer buffer
                  (save-restriction
                    (widen)
                    (save-excursion
                      (goto-char (point-min))
                      (search-forward text nil t)))))
              (list buffer)))

(defun veilgate-tt--consume (text)
  "Type TEXT and read its keys here, so that they are in the record."
  (veilgate-tt--type text)
  (dotimes (_ (length text))
    (read-event nil nil veilgate-test--patience)))

;;;; Passphrases

(ert-deftest veilgate-terminal-passphrase-leaves-no-trace ()
  "A passphrase typed at the real prompt is sent; Lisp keeps no trace.
No undo list and no buffer holds it; the record of recent keys keeps
the keys typed before the question but not the passphrase's own."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (secret "hunter2-Zq%x"))
      (veilgate-tt--consume "abc")
      (veilgate-tt--ask client '("SETTITLE Unlock" "SETDESC The work key"
                                 "GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Passphrase:"))
                         (lambda ()
                           (veilgate-tt--type secret)
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "D hunter2-Zq%25x\nOK\n"))
      (should-not (veilgate-tt--undo-holding "hunter2"))
      (should-not (veilgate-tt--buffers-holding "hunter2"))
      (should-not (string-search "hunter2" (veilgate-tt--keys-text)))
      (should (string-suffix-p "abc" (veilgate-tt--keys-text)))
      (should-not (string-search "hunter2" (veilgate-tt--screen))))))

(ert-deftest veilgate-terminal-keys-leave-on-every-way-out ()
  "Keys typed for an entry leave the record however the entry ends."
  (dolist (way '(cancel closed superseded mode-off))
    (ert-info ((format "Way out: %s" way))
      (veilgate-tt-with-server
        (let ((client (veilgate-test--connect)))
          (veilgate-tt--ask client '("GETPIN"))
          (veilgate-tt--when
           (lambda () (veilgate-tt--asking-p "Passphrase:"))
           (lambda ()
             (veilgate-tt--type "hunter")
             (veilgate-tt--when
              (lambda () (string-search "******" (veilgate-tt--screen)))
              (lambda ()
                (pcase way
                  ('cancel (veilgate-tt--key "C-g"))
                  ('closed (delete-process client))
                  ('superseded (process-send-string client "NOP\n"))
                  ('mode-off (veilgate-mode -1)))))))
          (veilgate-tt--loop-until
           "the entry to end"
           (lambda () (and (not veilgate--question)
                           (not (active-minibuffer-window)))))
          (when (memq way '(cancel superseded))
            (should (equal (veilgate-tt--answer client)
                           (if (eq way 'cancel)
                               "ERR 83886179 Operation cancelled\n"
                             ;; The answer to the NOP.
                             "OK\n"))))
          (should-not (string-search "hunter" (veilgate-tt--keys-text)))
          (should-not (veilgate-tt--undo-holding "hunter"))
          (should-not (veilgate-tt--buffers-holding "hunter")))))))

(ert-deftest veilgate-terminal-discards-type-ahead ()
  "Keys typed before the question opens never reach the entry."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect)))
      (veilgate-tt--type "typed-ahead")
      (veilgate-tt--key "Enter")
      (veilgate-test--wait "the keys to arrive" #'input-pending-p)
      (veilgate-tt--ask client '("GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Passphrase:"))
                         (lambda ()
                           (veilgate-tt--type "meant")
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "D meant\nOK\n")))))

(ert-deftest veilgate-terminal-tab-shows-and-hides-the-entry ()
  "TAB shows what was typed, and what is typed next; TAB again hides it all.
The answer is what was typed, whichever Emacs shows and hides it."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          screens)
      (veilgate-tt--ask client '("GETPIN"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Passphrase:"))
       (lambda ()
         (veilgate-tt--type "visible")
         (veilgate-tt--key "Tab")
         (veilgate-tt--when
          (lambda () (string-search "Passphrase: visible" (veilgate-tt--screen)))
          (lambda ()
            (push 'shown screens)
            (veilgate-tt--type "+more")
            (veilgate-tt--when
             (lambda () (string-search "Passphrase: visible+more"
                                       (veilgate-tt--screen)))
             (lambda ()
               (push 'still-shown screens)
               (veilgate-tt--key "Tab")
               (veilgate-tt--when
                (lambda () (string-search "Passphrase: ************\n"
                                          (veilgate-tt--screen)))
                (lambda ()
                  (push 'hidden screens)
                  (veilgate-tt--key "Enter")))))))))
      (should (equal (veilgate-tt--answer client) "D visible+more\nOK\n"))
      (should (equal screens '(hidden still-shown shown))))))

(ert-deftest veilgate-terminal-keeps-title-and-prompt-in-view ()
  "A 30-line description is cut so that the title and the prompt show."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (description (mapconcat (lambda (i) (format "line %d" i))
                                  (number-sequence 1 30) "%0A"))
          screen)
      (veilgate-tt--ask client (list "SETTITLE Who asks"
                                     (concat "SETDESC " description "%0A")
                                     "SETPROMPT PIN:" "GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "PIN:"))
                         (lambda ()
                           (setq screen (veilgate-tt--screen))
                           (veilgate-tt--type "x")
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "D x\nOK\n"))
      (should (string-search "Who asks" screen))
      (should (string-search "line 1\n" screen))
      (should-not (string-search "line 30" screen))
      (should (string-match-p "\\(…\\|\\.\\.\\.\\)\nPIN:" screen)))))

(ert-deftest veilgate-terminal-no-blank-line-after-description ()
  "A description that ends in a line feed adds no blank line."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          screen)
      (veilgate-tt--ask client '("SETDESC Ends in a line feed%0A" "GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Passphrase:"))
                         (lambda ()
                           (setq screen (veilgate-tt--screen))
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "OK\n"))
      (should (string-search "Ends in a line feed\nPassphrase:" screen)))))

(ert-deftest veilgate-terminal-whole-header-over-another-minibuffer ()
  "A question that opens over the user's own minibuffer shows whole at once."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (enable-recursive-minibuffers t)
          screen)
      ;; The user is typing a command when the question arrives.
      (veilgate-tt--when
       (lambda () (= veilgate-tt--opened 0))
       (lambda ()
         (veilgate-tt--when
          (lambda () (veilgate-tt--asking-p "M-x"))
          (lambda ()
            (veilgate-tt--ask client '("SETTITLE Who asks" "SETDESC Line one%0ALine two"
                                       "GETPIN"))
            (veilgate-tt--when
             (lambda () (veilgate-tt--asking-p "Passphrase:" 2))
             (lambda ()
               (setq screen (veilgate-tt--screen))
               (veilgate-tt--type "x")
               (veilgate-tt--key "Enter")
               (veilgate-tt--when
                (lambda () (not veilgate--question))
                (lambda () (veilgate-tt--key "C-g")))))))
         (condition-case nil (read-from-minibuffer "M-x ") (quit nil))))
      (should (equal (veilgate-tt--answer client) "D x\nOK\n"))
      (should (string-search "Who asks\nLine one\nLine two\nPassphrase:" screen)))))

;;;; Dialogs that do not end by an answer

(ert-deftest veilgate-terminal-top-level-asks-again ()
  "A call of the function `top-level' through the prompt asks again."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (asked 0))
      (veilgate-tt--ask client '("SETDESC Asked twice" "GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Asked twice"))
                         (lambda ()
                           (setq asked (1+ asked))
                           ;; What the editor server does for a new client.
                           (top-level)))
      (catch 'top-level
        (veilgate-tt--loop-until "the top-level" #'ignore))
      (should (= asked 1))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Asked twice" 2))
                         (lambda ()
                           (setq asked (1+ asked))
                           (veilgate-tt--type "again")
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "D again\nOK\n"))
      (should (= asked 2)))))

(ert-deftest veilgate-terminal-deleted-frame-asks-elsewhere ()
  "A question whose frame is deleted is asked on the frame that is left."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (first-frame (selected-frame))
          ;; A second frame on the same terminal, shown in place of the
          ;; first; the user just made it, so the question goes there.
          (second (make-frame))
          asked-on)
      (select-frame second)
      (veilgate-tt--ask client '("SETDESC Which frame" "GETPIN"))
      (veilgate-tt--when (lambda () (and (eq (veilgate-test--frame) second)
                                         (veilgate-tt--asking-p "Which frame")))
                         (lambda ()
                           (push (veilgate-test--frame) asked-on)
                           (delete-frame second t)))
      (veilgate-tt--when (lambda ()
                           (and (not (frame-live-p second))
                                (veilgate-tt--asking-p "Which frame" 2)))
                         (lambda ()
                           (push (veilgate-test--frame) asked-on)
                           (veilgate-tt--type "here")
                           (veilgate-tt--key "Enter")))
      (should (equal (veilgate-tt--answer client) "D here\nOK\n"))
      (should (equal asked-on (list first-frame second))))))

(ert-deftest veilgate-terminal-mode-off-withdraws ()
  "Turning the mode off while asking withdraws and finishes the mode."
  (veilgate-tt-with-server
    (let* ((client (veilgate-test--connect))
           (hook-ran (list (quote start)))
           (veilgate-mode-hook (list (lambda () (push veilgate-mode hook-ran)))))
      (setq veilgate-mode t)
      (veilgate-tt--ask client '("GETPIN"))
      (veilgate-tt--when (lambda () (veilgate-tt--asking-p "Passphrase:"))
                         (lambda () (call-interactively #'veilgate-mode)))
      (veilgate-tt--loop-until
       "the dialog to end"
       (lambda () (not (or veilgate--question (active-minibuffer-window)))))
      (should-not veilgate-mode)
      (should (equal hook-ran (list nil (quote start))))
      (should-not (process-live-p veilgate--server))
      (should (equal (veilgate-test--take-status client) ""))
      (with-current-buffer (messages-buffer)
        (should (string-search "Veilgate mode disabled" (buffer-string)))
        (should (string-search "withdrawn: veilgate-mode was turned off"
                               (buffer-string)))))))

(ert-deftest veilgate-terminal-confirmation-keys-and-hint ()
  "The hint marks the answering key; the key answers; nothing is logged."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          prompt)
      (veilgate-tt--ask client '("SETDESC Allow secret-question-text?"
                                 "SETNOTOK _Not now" "CONFIRM"))
      (veilgate-tt--when
       (lambda () (and (veilgate-tt--asking-p "secret-question-text")
                       (veilgate-tt--settled-p)))
       (lambda ()
         (setq prompt (with-current-buffer
                          (window-buffer (active-minibuffer-window))
                        (buffer-string)))
         (veilgate-tt--type "z")
         (veilgate-tt--when #'veilgate-tt--settled-p
                            (lambda () (veilgate-tt--type "c")))))
      (should (equal (veilgate-tt--answer client)
                     "ERR 83886179 Operation cancelled\n"))
      (let ((at (string-search "Cancel" prompt))
            (marked (lambda (i)
                      (memq 'veilgate-key
                            (ensure-list (get-text-property i 'face prompt))))))
        (should (funcall marked at))
        (should-not (funcall marked (+ at 2)))
        (should (funcall marked (string-search "Not now" prompt)))
        (should (funcall marked (string-search "OK" prompt))))
      (with-current-buffer (messages-buffer)
        (should-not (string-search "secret-question-text" (buffer-string))))
      ;; y-or-n: y means OK.
      (let ((veilgate-confirm-style 'y-or-n))
        (veilgate-tt--ask client '("SETDESC Second question" "CONFIRM"))
        (veilgate-tt--when (lambda () (and (veilgate-tt--asking-p "(y or n)" 2)
                                           (veilgate-tt--settled-p)))
                           (lambda () (veilgate-tt--type "y")))
        (should (equal (veilgate-tt--answer client) "OK\n"))))))

(ert-deftest veilgate-terminal-confirmation-needs-a-pause ()
  "Keys typed in a burst, as in a word, never answer a confirmation."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect)))
      (veilgate-tt--ask client '("SETDESC Grant access?" "CONFIRM"))
      (veilgate-tt--when
       (lambda () (and (veilgate-tt--asking-p "Grant access?")
                       (veilgate-tt--settled-p)))
       (lambda ()
         ;; Every key of the word follows the one before at once.
         (veilgate-tt--type "zoo")
         (veilgate-tt--when #'veilgate-tt--settled-p
                            (lambda () (veilgate-tt--type "c")))))
      (should (equal (veilgate-tt--answer client)
                     "ERR 83886179 Operation cancelled\n")))))

(ert-deftest veilgate-terminal-message-hides-confirmation ()
  "A key pressed while a message hides the question does not answer it."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (asked 0))
      (veilgate-tt--ask client '("SETDESC Really?" "CONFIRM"))
      (veilgate-tt--when
       (lambda () (and (veilgate-tt--asking-p "Really?")
                       (veilgate-tt--settled-p)))
       (lambda ()
         (setq asked (1+ asked))
         (message "When done with this frame, type C-x 5 0")
         (veilgate-tt--type "o")
         (veilgate-tt--when
          (lambda () (and (= asked 1) (veilgate-tt--asking-p "Really?" 2)
                          (veilgate-tt--settled-p)
                          (not (current-message))
                          (not (string-search "When done"
                                              (veilgate-tt--screen)))))
          (lambda ()
            (setq asked (1+ asked))
            (veilgate-tt--type "c")))))
      (should (equal (veilgate-tt--answer client)
                     "ERR 83886179 Operation cancelled\n"))
      (should (= asked 2)))))

;;;; Questions beside other questions and minibuffers

(ert-deftest veilgate-terminal-queued-withdrawals-leave-the-open-question-alone ()
  "Nine queued questions given up while a confirmation is open.
Their withdrawals go to *Messages* only, with the reason the program
gave, and never hide the confirmation: one key answers it."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (queued (cl-loop repeat 9 collect (veilgate-test--connect)))
          echoed)
      (veilgate-tt--ask client '("SETDESC Allow the signature?" "CONFIRM"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Allow the signature?"))
       (lambda ()
         (dolist (q queued) (process-send-string q "GETPIN\n"))
         (veilgate-tt--when
          (lambda () (= (length veilgate--queue) 9))
          (lambda ()
            ;; Eight time out; the last goes away without a word.
            (dolist (q (butlast queued))
              (process-send-string q "CANCEL timeout\n")
              (delete-process q))
            (delete-process (car (last queued)))
            (veilgate-tt--when
             (lambda () (and (null veilgate--queue) (veilgate-tt--settled-p)))
             (lambda ()
               (setq echoed (current-message))
               (veilgate-tt--type "o")))))))
      (should (equal (veilgate-tt--answer client) "OK\n"))
      (should (= veilgate-tt--opened 1))
      (should-not echoed)
      (should (= 8 (veilgate-tt--logged "withdrawn: it timed out")))
      (should (= 1 (veilgate-tt--logged "withdrawn: the caller went away"))))))

(defun veilgate-tt--logged (text)
  "Return how many times TEXT was logged in *Messages*.
A message logged again at once shows there as \"TEXT [N times]\"."
  (with-current-buffer (messages-buffer)
    (save-excursion
      (goto-char (point-min))
      (let ((n 0))
        (while (re-search-forward
                (concat (regexp-quote text) "\\(?: \\[\\([0-9]+\\) times\\]\\)?$")
                nil t)
          (setq n (+ n (if (match-string 1) (string-to-number (match-string 1)) 1))))
        n))))

(ert-deftest veilgate-terminal-confirmation-over-open-minibuffer ()
  "A confirmation asked while the user is in a minibuffer is answered.
The user's minibuffer comes back afterwards, with what was typed."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (enable-recursive-minibuffers nil)
          typed)
      (veilgate-tt--when
       (lambda () (= veilgate-tt--opened 0))
       (lambda ()
         (veilgate-tt--when
          (lambda () (veilgate-tt--asking-p "M-x"))
          (lambda ()
            (veilgate-tt--type "find")
            (veilgate-tt--ask client '("SETDESC Over the prompt?" "CONFIRM"))
            (veilgate-tt--when
             (lambda () (and (veilgate-tt--asking-p "Over the prompt?" 2)
                             (veilgate-tt--settled-p)))
             (lambda ()
               (veilgate-tt--type "o")
               (veilgate-tt--when
                (lambda () (and (not veilgate--question)
                                (string-search "M-x find" (veilgate-tt--screen))))
                (lambda ()
                  (veilgate-tt--type "er")
                  (veilgate-tt--key "Enter")))))))
         (setq typed (read-from-minibuffer "M-x "))))
      (should (equal (veilgate-tt--answer client) "OK\n"))
      (should (equal typed "finder")))))

(ert-deftest veilgate-terminal-message-has-one-button ()
  "A message shows its OK label alone; every way of closing it answers OK."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          screens)
      (dolist (close '("C-g" "Enter" "o"))
        (ert-info ((format "Closed with %s" close))
          (veilgate-tt--ask client '("SETDESC The key was made." "MESSAGE"))
          (veilgate-tt--when
           (lambda () (and (veilgate-tt--asking-p "The key was made.")
                           (veilgate-tt--settled-p)))
           (lambda ()
             (push (veilgate-tt--screen) screens)
             (veilgate-tt--key close)))
          (should (equal (veilgate-tt--answer client) "OK\n"))
          (should (string-search "The key was made.\n[OK]" (car screens)))
          (should-not (string-search "Cancel" (car screens))))))))

;;;; What the question shows

(defun veilgate-tt--resize (columns rows)
  "Make the terminal COLUMNS wide and ROWS high; wait until Emacs follows."
  (veilgate-tt--tmux "resize-window" "-t" "main" "-x" (number-to-string columns)
                     "-y" (number-to-string rows))
  (veilgate-test--wait "the frame to follow the terminal"
                       (lambda () (and (= (frame-width) columns)
                                       ;; The menu bar takes one row.
                                       (<= (frame-height) rows)))))

(defconst veilgate-tt--long-title
  (concat "/usr/bin/sign-tool --homedir /home/user/.keys --ask-mode terminal "
          "--batch --yes --armor --local-user 0x0123456789ABCDEF "
          "--output /home/user/src/project/release/v1.2.3.tar.gz.asc "
          "--detach-sign /home/user/src/project/release/v1.2.3.tar.gz")
  "A title as long as an encryption tool's command line: three screen lines.")

(ert-deftest veilgate-terminal-shows-what-matters-when-room-is-short ()
  "Title cut to one line by its middle, then description, error, prompt.
In an 80x24 frame and in half of a 100x30 terminal (the demo's
panes) the whole description shows; in a frame too short for it, its
first line still comes before the cut."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (row '((80 24 nil) (100 30 split) (80 9 nil)))
        (ert-info ((format "Terminal %S" row))
          (veilgate-tt--resize (nth 0 row) (nth 1 row))
          (when (nth 2 row)
            (veilgate-tt--tmux "split-window" "-v" "-t" "main:0" "sleep 60")
            (veilgate-tt--tmux "select-pane" "-t" "main:0.0")
            (veilgate-test--wait "the frame to shrink"
                                 (lambda () (< (frame-height) 16))))
          (let ((description (if (< (nth 1 row) 10)
                                 (mapconcat (lambda (i) (format "Line %d of the key." i))
                                            (number-sequence 1 8) "%0A")
                               "First line of the key.%0ASecond line of the key."))
                screen)
            (veilgate-tt--ask client (list (concat "SETTITLE " veilgate-tt--long-title)
                                           (concat "SETDESC " description)
                                           "SETERROR Bad passphrase" "GETPIN"))
            (veilgate-tt--when
             (lambda () (veilgate-tt--asking-p "Passphrase:"))
             (lambda ()
               (setq screen (veilgate-tt--screen))
               (veilgate-tt--key "C-g")))
            (veilgate-tt--answer client)
            (setq veilgate-tt--opened 0)
            (should (string-match-p
                     (concat "/usr/bin/sign-tool [^\n]*\\(…\\|\\.\\.\\.\\)"
                             "[^\n]*v1\\.2\\.3\\.tar\\.gz\n"
                             "\\(First\\|Line 1\\)[^\n]*\n")
                     screen))
            (should (string-search "Bad passphrase\nPassphrase:" screen))
            (if (< (nth 1 row) 10)
                (should-not (string-search "Line 8" screen))
              (should (string-search "Second line of the key.\nBad passphrase"
                                     screen))))
          (when (nth 2 row)
            (veilgate-tt--tmux "kill-pane" "-t" "main:0.1")))))))

(ert-deftest veilgate-terminal-shows-control-characters-as-marks ()
  "Zero-width and bidirectional controls show as marks; the title stays."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          screen)
      (veilgate-tt--ask
       client (list "SETTITLE Who asks"
                    (concat "SETDESC "
                            (veilgate-test--bytes
                             (concat (make-string 30 ?\u200B) "\u202Efdp.exe")))
                    "GETPIN"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Passphrase:"))
       (lambda ()
         (setq screen (veilgate-tt--screen))
         (veilgate-tt--key "C-g")))
      (veilgate-tt--answer client)
      (should (string-search "Who asks" screen))
      (should (string-search "<U+200B><U+200B>" screen))
      (should (string-search "<U+202E>fdp.exe" screen)))))

;;;; The start of the question always in view

(defconst veilgate-tt--fillers
  (list (cons "200 line feeds" (apply #'concat (make-list 200 "%0A")))
        (cons "one 20,000-character line"
              (concat (apply #'concat (make-list 10000 "%20"))
                      (make-string 10000 ?w))))
  "Texts that would push the start of a question off the screen.")

(defun veilgate-tt--head-shown-p (head)
  "Return non-nil when HEAD begins the open question and is on the screen."
  (let ((window (active-minibuffer-window)))
    (and window
         (with-current-buffer (window-buffer window)
           (and (pos-visible-in-window-p (point-min) window)
                (string-prefix-p head (buffer-substring-no-properties
                                       (point-min) (point-max)))))
         (string-search head (veilgate-tt--screen))
         t)))

(ert-deftest veilgate-terminal-caller-texts-keep-who-asks-in-view ()
  "No prompt, repeat prompt or label pushes the start of the question away.
Each with 200 line feeds, or with one line of 20,000 characters, then
a fake text: asked locally, the question starts with its title, asked
through a remote listener with the origin line, on the screen when
the answer is typed; the fake text never shows whole."
  (veilgate-tt-with-server
    (unwind-protect
        (progn
          (veilgate-remote-listen "myhost")
          (dolist (where '(local remote))
            (dolist (filler veilgate-tt--fillers)
              (dolist (row '((SETPROMPT GETPIN) (SETREPEAT GETPIN)
                             (SETOK CONFIRM) (SETCANCEL CONFIRM)
                             (SETNOTOK CONFIRM)))
                (ert-info ((format "%s, %s in %s" where (car filler) (car row)))
                  (let* ((client (if (eq where 'remote)
                                     (let ((veilgate-socket-name
                                            (veilgate-remote--socket-name
                                             "myhost")))
                                       (veilgate-test--connect))
                                   (veilgate-test--connect)))
                         (head (if (eq where 'remote)
                                   "From myhost (over ssh)"
                                 "Real title"))
                         (pin (eq (cadr row) 'GETPIN))
                         (asked (if (eq (car row) 'SETREPEAT) 2 1))
                         (seen nil)
                         (fake-shown nil))
                    (setq veilgate-tt--opened 0)
                    (veilgate-tt--ask
                     client
                     (list "SETTITLE Real title" "SETDESC Real description"
                           (concat (symbol-name (car row)) " " (cdr filler)
                                   "Fake%0Aquestion")
                           (symbol-name (cadr row))))
                    (dotimes (i asked)
                      (veilgate-tt--when
                       (lambda ()
                         (and (active-minibuffer-window)
                              (>= veilgate-tt--opened (1+ i))
                              (not (input-pending-p))
                              (if pin
                                  (veilgate-tt--guard-over-p)
                                (veilgate-tt--settled-p))))
                       (lambda ()
                         ;; What the terminal shows once Emacs drew it.
                         (redisplay t)
                         (sleep-for 0.2)
                         (push (veilgate-tt--head-shown-p head) seen)
                         (when (string-search "Fake question"
                                              (veilgate-tt--screen))
                           (setq fake-shown t))
                         (cond (pin (veilgate-tt--type "x")
                                    (veilgate-tt--key "Enter"))
                               ((eq (car row) 'SETOK) (veilgate-tt--type "c"))
                               (t (veilgate-tt--type "o"))))))
                    (should (equal (veilgate-tt--answer client)
                                   (cond (pin "D x\nOK\n")
                                         ((eq (car row) 'SETOK)
                                          veilgate--reply-cancelled)
                                         (t "OK\n"))))
                    (should (equal seen (make-list asked t)))
                    (should-not fake-shown)
                    (delete-process client)))))))
      (veilgate-remote-stop-all))))

(ert-deftest veilgate-terminal-cut-title-shows-whole-on-request ()
  "A title cut by its middle shows whole on \"?\"; the question stays."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          shown)
      (veilgate-tt--ask client (list (concat "SETTITLE " veilgate-tt--long-title)
                                     "CONFIRM"))
      (veilgate-tt--when #'veilgate-tt--settled-p
                         (lambda ()
                           (veilgate-tt--type "?")
                           (veilgate-tt--when
                            (lambda () (get-buffer-window "*veilgate title*"))
                            (lambda ()
                              (setq shown (with-current-buffer "*veilgate title*"
                                            (buffer-string)))
                              (veilgate-tt--when #'veilgate-tt--settled-p
                                                 (lambda () (veilgate-tt--type "o")))))))
      (should (equal (veilgate-tt--answer client) "OK\n"))
      (should (equal shown veilgate-tt--long-title)))))

(ert-deftest veilgate-terminal-frame-too-small-refuses-with-a-reason ()
  "A frame with no room for who asks and the question gets no question.
The answer is an error, and the warning says why."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect)))
      (veilgate-tt--resize 80 5)
      (veilgate-tt--ask client (list "SETTITLE Real title"
                                     "SETDESC Real description"
                                     "SETERROR Bad passphrase" "GETPIN"))
      (should (equal (veilgate-tt--answer client) veilgate--reply-general-error))
      (should (string-match-p
               "too small to show who asks"
               (with-current-buffer "*Warnings*" (buffer-string)))))))

;;;; Hooks

(defun veilgate-tt--depth-lists (hook)
  "Return the lists in which Emacs records the depths of HOOK's functions.
Emacs 28 keeps one list in HOOK's `hook--depth-alist' property; later
versions keep there a symbol whose default and buffer-local values
are the lists."
  (let ((depths (get hook 'hook--depth-alist)))
    (if (and depths (symbolp depths))
        (cons (default-value depths)
              (delq nil (mapcar (lambda (buffer)
                                  (and (local-variable-p depths buffer)
                                       (buffer-local-value depths buffer)))
                                (buffer-list))))
      (list depths))))

(defun veilgate-tt--our-depths ()
  "Return the depth entries this package's functions left in hooks."
  (let (found)
    (dolist (hook '(pre-command-hook post-command-hook minibuffer-setup-hook
                                     minibuffer-exit-hook))
      (dolist (entry (apply #'append (veilgate-tt--depth-lists hook)))
        (when (and (symbolp (car entry))
                   (string-prefix-p "veilgate--" (symbol-name (car entry))))
          (push entry found))))
    (when (boundp 'hook--depth-alist)
      (dolist (entry (symbol-value 'hook--depth-alist))
        (when (and (symbolp (car entry))
                   (string-prefix-p "veilgate--" (symbol-name (car entry))))
          (push entry found))))
    found))

(defun veilgate-tt--hook-functions ()
  "Return this package's functions in the entry's hooks, in any buffer.
The test's own functions are not counted."
  (let (found)
    (dolist (buffer (buffer-list))
      (dolist (hook '(pre-command-hook post-command-hook minibuffer-setup-hook
                                       minibuffer-exit-hook))
        (dolist (f (ensure-list (buffer-local-value hook buffer)))
          (when (and (symbolp f) (string-prefix-p "veilgate--" (symbol-name f)))
            (push (cons hook f) found)))))
    found))

(ert-deftest veilgate-terminal-leaves-no-hook-behind ()
  "500 passphrase entries leave no function and no depth in any hook.
The keys come at once: the entry's guard is off."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (typed-for 0)
          (timer nil)
          (veilgate--quiet-time 0))
      (setq timer
            (run-at-time
             0.01 0.01
             (lambda ()
               (when (and veilgate--question
                          (veilgate--question-entry-buffer veilgate--question)
                          (> veilgate-tt--opened typed-for))
                 (setq typed-for veilgate-tt--opened
                       unread-command-events (list ?x ?\r))))))
      (unwind-protect
          (progn
            (process-send-string client (apply #'concat (make-list 500 "GETPIN\n")))
            (veilgate-tt--loop-until
             "500 answers"
             (lambda ()
               (>= (/ (length (veilgate-test--take-status client))
                      (length "D x\nOK\n"))
                   500))))
        (cancel-timer timer))
      (should (equal (process-get client 'received)
                     (apply #'concat (make-list 500 "D x\nOK\n"))))
      (should (= veilgate-tt--opened 500))
      (should (= (process-get client 'shown) 500))
      (should-not (veilgate-tt--our-depths))
      (should-not (veilgate-tt--hook-functions)))))

;;;; The strength meter and the generate key

(defun veilgate-tt--inquiring-client (answer)
  "Connect a client that stands in for the program and its caller.
It answers each inquiry line Emacs sends with ANSWER, called with the
inquiry's word and its argument, unescaped (the entry so far for
QUALITY); ANSWER returns the lines to send back, or nil to send none.
The inquiries are kept, oldest first, in the property `inquiries'; the
other lines go to `received' as with `veilgate-test--connect'."
  (let ((client (veilgate-test--connect)))
    (set-process-filter
     client
     (lambda (proc bytes)
       (let ((received (concat (process-get proc 'received) bytes)))
         (while (string-match "^INQUIRE \\([A-Z]+\\)\\(?: \\(.*\\)\\)?\n" received)
           (let ((word (match-string 1 received))
                 (arg (veilgate--unescape (or (match-string 2 received) ""))))
             (setq received (replace-match "" t t received))
             (process-put proc 'inquiries
                          (append (process-get proc 'inquiries)
                                  (list (cons word arg))))
             (let ((reply (funcall answer word arg)))
               (when reply (process-send-string proc reply)))))
         (process-put proc 'received received))))
    client))

(defun veilgate-tt--strength (entry)
  "Return a stand-in caller's answer for ENTRY: ten per character.
Under three characters the caller's rules are not met: the value is
negative."
  (let ((n (* 10 (length entry))))
    (format "D %d\nEND\n" (if (< (length entry) 3) (- n) n))))

(defun veilgate-tt--meter-step (chars screens done)
  "Type each of CHARS once the meter has the value due before it.
Each screen that showed the value expected is pushed on SCREENS, a
symbol holding a list; DONE runs once the last value showed."
  (let* ((typed (length (symbol-value screens)))
         (want (string-trim (veilgate-tt--strength
                             (make-string typed ?x))
                            "D " "\nEND\n"))
         (value (string-to-number want)))
    (veilgate-tt--when
     (lambda ()
       (string-search (format "Quality: %s %d" (veilgate--meter-bar value)
                              value)
                      (veilgate-tt--screen)))
     (lambda ()
       (set screens (cons (veilgate-tt--screen) (symbol-value screens)))
       (if (> (length chars) 0)
           (progn (veilgate-tt--type (substring chars 0 1))
                  (veilgate-tt--meter-step (substring chars 1) screens done))
         (funcall done))))))

(ert-deftest veilgate-terminal-meter-moves-with-the-callers-values ()
  "The meter shows the caller's value for each key, typed one at a time.
A negative value says that the caller's rules are not met; the answer
is what was typed, and the caller was asked about the entry as it grew."
  (veilgate-tt-with-server
    (let ((client (veilgate-tt--inquiring-client
                   (lambda (word arg)
                     (and (equal word "QUALITY") (veilgate-tt--strength arg)))))
          (screens (make-symbol "screens")))
      (set screens nil)
      (veilgate-tt--ask client '("SETQUALITYBAR Quality:"
                                 "SETQUALITYBAR_TT How strong it is" "GETPIN"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Passphrase:"))
       (lambda ()
         (veilgate-tt--meter-step "ab%d" screens
                                  (lambda () (veilgate-tt--key "Enter")))))
      (should (equal (veilgate-tt--answer client) "D ab%25d\nOK\n"))
      (let ((shown (reverse (symbol-value screens))))
        (should (= (length shown) 5))
        ;; One and two characters break the stand-in caller's rules.
        (should (string-search "-10  the caller's rules are not met" (nth 1 shown)))
        (should (string-search "-20  the caller's rules are not met" (nth 2 shown)))
        (should-not (string-search "rules are not met" (nth 3 shown)))
        (should (string-search "[########------------] 40" (nth 4 shown)))
        (dolist (screen shown)
          (should-not (string-search "ab%" screen))))
      (should (member '("QUALITY" . "ab%d") (process-get client 'inquiries)))
      (should (equal (car (process-get client 'inquiries)) '("QUALITY" . ""))))))

(ert-deftest veilgate-terminal-generate-key-fills-both-entries ()
  "The generate key fills the entry and the repeat entry, shown in clear.
The answer is the generated passphrase."
  (veilgate-tt-with-server
    (let ((client (veilgate-tt--inquiring-client
                   (lambda (word _)
                     (pcase word
                       ("GENPIN" "D Gen%25Pass-77\nEND\n")
                       ("QUALITY" "D 90\nEND\n")))))
          (seen nil))
      (veilgate-tt--ask client '("SETREPEAT Repeat:" "SETQUALITYBAR Quality:"
                                 "SETGENPIN Generate" "GETPIN"))
      (veilgate-tt--when
       (lambda () (and (veilgate-tt--asking-p "Passphrase:")
                       (string-search "M-g: Generate" (veilgate-tt--screen))))
       (lambda ()
         (push 'key-shown seen)
         (veilgate-tt--key "M-g")
         (veilgate-tt--when
          (lambda () (string-search "Passphrase: Gen%Pass-77" (veilgate-tt--screen)))
          (lambda ()
            (push 'first-filled seen)
            (veilgate-tt--key "Enter")
            (veilgate-tt--when
             (lambda () (and (veilgate-tt--guard-over-p)
                             (string-search "Repeat: Gen%Pass-77" (veilgate-tt--screen))))
             (lambda ()
               (push 'repeat-filled seen)
               (veilgate-tt--key "Enter")))))))
      (should (equal (veilgate-tt--answer client) "D Gen%25Pass-77\nOK\n"))
      (should (equal seen '(repeat-filled first-filled key-shown)))
      (should (assoc "GENPIN" (process-get client 'inquiries))))))

(ert-deftest veilgate-terminal-typing-hides-a-generated-passphrase ()
  "A key typed into a generated passphrase hides it; the repeat stays empty."
  (veilgate-tt-with-server
    (let ((client (veilgate-tt--inquiring-client
                   (lambda (word _)
                     (and (equal word "GENPIN") "D made-up\nEND\n")))))
      (veilgate-tt--ask client '("SETREPEAT Repeat:" "SETGENPIN Generate"
                                 "GETPIN"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Passphrase:"))
       (lambda ()
         (veilgate-tt--key "M-g")
         (veilgate-tt--when
          (lambda () (string-search "Passphrase: made-up" (veilgate-tt--screen)))
          (lambda ()
            (veilgate-tt--type "!")
            (veilgate-tt--when
             (lambda () (string-search "Passphrase: ********\n" (veilgate-tt--screen)))
             (lambda ()
               (veilgate-tt--key "Enter")
               (veilgate-tt--when
                (lambda () (veilgate-tt--asking-p "Repeat:" 2))
                (lambda ()
                  (veilgate-tt--type "made-up!")
                  (veilgate-tt--key "Enter")))))))))
      (should (equal (veilgate-tt--answer client) "D made-up!\nOK\n")))))

(ert-deftest veilgate-terminal-meter-without-answers-leaves-the-question ()
  "A caller that cancels, fails or never answers leaves the question usable.
The echo area says why the meter is off."
  (dolist (way '(("CAN\n" . "the caller cancelled it")
                 ("ERR 83886142 Timeout\n" . "the caller did not answer in time")
                 (nil . nil)))
    (ert-info ((format "Answer: %S" (car way)))
      (veilgate-tt-with-server
        (let ((client (veilgate-tt--inquiring-client
                       (lambda (_ _) (car way))))
              (said nil))
          (veilgate-tt--ask client '("SETQUALITYBAR Quality:" "SETGENPIN Generate"
                                     "GETPIN"))
          (veilgate-tt--when
           (lambda () (and (veilgate-tt--asking-p "Passphrase:")
                           (process-get client 'inquiries)))
           (lambda ()
             (veilgate-tt--when
              (lambda () (or (null (cdr way))
                             (string-search (cdr way) (veilgate-tt--screen))))
              (lambda ()
                (setq said (veilgate-tt--screen))
                (veilgate-tt--type "abc")
                (veilgate-tt--key "Enter")))))
          (should (equal (veilgate-tt--answer client) "D abc\nOK\n"))
          (when (cdr way)
            (should (string-search (concat "veilgate: no strength meter: " (cdr way))
                                   said))
            ;; The meter is off: no more inquiries after the failed one.
            (should (= (length (process-get client 'inquiries)) 1))))))))

(ert-deftest veilgate-terminal-question-without-meter-is-unchanged ()
  "A question that asks for no meter shows none and makes no inquiry."
  (veilgate-tt-with-server
    (let ((client (veilgate-tt--inquiring-client (lambda (_ _) "D 1\nEND\n"))))
      (veilgate-tt--ask client '("SETREPEAT Repeat:" "GETPIN"))
      (veilgate-tt--when
       (lambda () (veilgate-tt--asking-p "Passphrase:"))
       (lambda ()
         (veilgate-tt--type "abc")
         (veilgate-tt--key "Enter")
         (veilgate-tt--when
          (lambda () (veilgate-tt--asking-p "Repeat:" 2))
          (lambda ()
            (veilgate-tt--type "abc")
            (veilgate-tt--key "Enter")))))
      (should (equal (veilgate-tt--answer client) "D abc\nOK\n"))
      (should-not (process-get client 'inquiries)))))

(provide 'veilgate-terminal-tests)
;;; veilgate-terminal-tests.el ends here
