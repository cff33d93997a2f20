;;; veilgate-graphical-tests.el --- ERT tests of veilgate.el in graphical frames -*- lexical-binding: t -*-

;;; Commentary:

;; These tests run in a graphical Emacs on a virtual X server with a
;; window manager, started by `run-under-x'; they type and click with
;; xdotool, as a user would, and read window properties with xprop.
;; They share the helpers of veilgate-terminal-tests.el: keys are
;; arranged with `veilgate-tt--when' before the command loop runs with
;; `veilgate-tt--loop-until'.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'server)
(require 'veilgate)
(require 'veilgate-tests)
(require 'veilgate-terminal-tests)

(defalias 'veilgate-graphical-run #'veilgate-terminal-run
  "Run one test under X and write its result, like in a terminal.")

(defun veilgate-gt--x (program &rest args)
  "Run the X tool PROGRAM with ARGS and return its output.
It is given ten seconds at most."
  (with-temp-buffer
    (apply #'call-process "timeout" nil t nil "10" program args)
    (buffer-string)))

(defun veilgate-gt--window (frame)
  "Return the X window id of FRAME's outer window, as a string."
  (frame-parameter frame 'outer-window-id))

(defun veilgate-gt--active-p (frame)
  "Return non-nil when FRAME's window has the input focus."
  (eql (string-to-number (veilgate-gt--x "xdotool" "getactivewindow"))
       (string-to-number (veilgate-gt--window frame))))

(defun veilgate-gt--wait-active (frame)
  "Wait until FRAME's window has the input focus, at most the patience.
This does not wait for Lisp: it may run from a timer."
  (let ((deadline (+ (float-time) veilgate-test--patience)))
    (while (and (not (veilgate-gt--active-p frame))
                (< (float-time) deadline))
      (veilgate-gt--x "sleep" "0.05"))))

(defun veilgate-gt--activate (frame)
  "Give FRAME the input focus through the window manager, and wait for it.
This does not wait for Lisp: it may run from a timer."
  (veilgate-gt--x "xdotool" "windowactivate" (veilgate-gt--window frame))
  (veilgate-gt--wait-active frame))

(defun veilgate-gt--focus (frame)
  "Give FRAME the input focus and run the command loop until Emacs took it.
The window manager marks FRAME's window active before Emacs has read
the focus change; a question asked in between would open on the frame
Emacs still holds for the one in use, and not on FRAME."
  (veilgate-gt--activate frame)
  (veilgate-tt--loop-until "Emacs to take the focus change"
                           (lambda () (and (eq (selected-frame) frame)
                                           (memq last-event-frame (list nil frame))
                                           (frame-focus-state frame)))))

(defun veilgate-gt--click (frame)
  "Click into the middle of FRAME's window.
The pointer moves and clicks in one request stream, which the X server
takes in order.  Waiting for the move (\"mousemove --sync\") would
wait for good when the pointer is there already."
  (veilgate-gt--x "xdotool" "mousemove" "--window" (veilgate-gt--window frame)
                  "200" "150" "click" "1"))

(defun veilgate-gt--type (text)
  "Type TEXT on the focused window."
  (veilgate-gt--x "xdotool" "type" "--delay" "30" text))

(defun veilgate-gt--type-live (delay text)
  "Start typing TEXT and Return, DELAY milliseconds between keys; return at once.
TEXT holds letters and digits, each its own key name.  Emacs reads the
keys as they come, as it does when a user types.  The value is the
typing process."
  (apply #'start-process "veilgate-test-typist" nil "timeout" "10" "xdotool"
         "key" "--delay" delay (append (mapcar #'string text) '("Return"))))

(defun veilgate-gt--key (key)
  "Press KEY, an xdotool key name, on the focused window."
  (veilgate-gt--x "xdotool" "key" key))

(defun veilgate-gt--urgent-p (frame)
  "Return non-nil when FRAME's window carries the urgency hint."
  (string-search "urgency"
                 (veilgate-gt--x "xprop" "-id" (veilgate-gt--window frame)
                                 "WM_HINTS")))

(defun veilgate-gt--top-window ()
  "Return the id of the topmost client window, by the window manager."
  (let ((stacking (veilgate-gt--x "xprop" "-root" "_NET_CLIENT_LIST_STACKING")))
    (and (string-match "\\(0x[[:xdigit:]]+\\)[^x]*\\'" stacking)
         (string-to-number (substring (match-string 1 stacking) 2) 16))))

(defun veilgate-gt--frame-on-top-p (frame)
  "Return non-nil when FRAME is the topmost window."
  (eql (veilgate-gt--top-window)
       (string-to-number (veilgate-gt--window frame))))

(defmacro veilgate-gt-with-frames (frames &rest body)
  "Run BODY with FRAMES, a list of variables, bound to fresh frames.
The frames are deleted afterwards."
  (declare (indent 1) (debug t))
  `(let ,(mapcar (lambda (var) `(,var (make-frame '((width . 80) (height . 24)
                                                     (left . 40) (top . 40)))))
                 frames)
     (unwind-protect
         (progn
           ;; Wait until the window manager shows them.
           (veilgate-test--wait "the frames to show"
                                (lambda () (and ,@(mapcar (lambda (var)
                                                            `(frame-visible-p ,var))
                                                          frames))))
           ,@body)
       (dolist (frame (list ,@frames))
         (when (frame-live-p frame) (delete-frame frame t))))))

(ert-deftest veilgate-graphical-new-frame-keys-do-not-confirm ()
  "Keys typed in a client frame opened during a confirmation do not answer."
  (veilgate-tt-with-server
    (let* ((server-socket-dir (expand-file-name "server" tmpdir))
           (server-name "veilgate-test")
           (client (veilgate-test--connect))
           (first-frame (selected-frame))
           emacsclient)
      (server-start)
      (unwind-protect
          (progn
            (veilgate-tt--ask client '("SETDESC Grant access?" "CONFIRM"))
            (veilgate-tt--when
             (lambda () (and (active-minibuffer-window)
                 (veilgate-tt--guard-over-p)
                             (eq (veilgate-test--frame) first-frame)))
             (lambda ()
               (setq emacsclient
                     (start-process "veilgate-test-client" nil
                                    "emacsclient" "-s"
                                    (expand-file-name server-name
                                                      server-socket-dir)
                                    "-c"))))
            ;; The editor server leaves the question with `top-level'.
            (catch 'top-level
              (veilgate-tt--loop-until "the editor server's top-level" #'ignore))
            (veilgate-tt--when
             (lambda () (and (>= veilgate-tt--opened 2)
                             (veilgate-test--frame)
                             (not (eq (veilgate-test--frame) first-frame))))
             (lambda ()
               (veilgate-gt--activate (veilgate-test--frame))
               (veilgate-gt--type "order cool")
               (veilgate-tt--when #'veilgate-tt--settled-p
                                  (lambda () (veilgate-gt--type "c")))))
            (should (equal (veilgate-tt--answer client)
                           "ERR 83886179 Operation cancelled\n")))
        (when (process-live-p emacsclient) (delete-process emacsclient))
        (dolist (frame (frame-list))
          (unless (eq frame first-frame) (delete-frame frame t)))
        (server-force-delete)))))

(defun veilgate-gt--answer-afresh (frame text)
  "Type TEXT and Return at the entry on FRAME once it takes keys.
The keys typed as the question moved there were dropped: the user
pauses, reads the question and types again."
  (veilgate-tt--when (lambda () (and (active-minibuffer-window)
                                     (eq (veilgate-test--frame) frame)
                                     (not (input-pending-p))
                                     (veilgate-tt--guard-over-p)))
                     (lambda ()
                       (veilgate-gt--type text)
                       (veilgate-gt--key "Return"))))

(ert-deftest veilgate-graphical-click-elsewhere-keeps-keys-out-of-buffers ()
  "Keys typed after a click into another frame never reach a buffer.
The question moves to that frame and drops them until the user
pauses; what is typed then is sent."
  (veilgate-tt-with-server
    (veilgate-gt-with-frames (second)
      (let ((client (veilgate-test--connect))
            (first-frame (selected-frame)))
        (veilgate-gt--activate first-frame)
        (setq veilgate--new-frame nil)
        (veilgate-tt--ask client '("SETDESC Unlock" "GETPIN"))
        (veilgate-tt--when
         (lambda () (and (active-minibuffer-window)
                 (veilgate-tt--guard-over-p)
                         (eq (veilgate-test--frame) first-frame)))
         (lambda ()
           (veilgate-gt--click second)
           (veilgate-gt--type "hunter2")
           (veilgate-gt--key "Return")
           (veilgate-gt--answer-afresh second "afresh")))
        (should (equal (veilgate-tt--answer client) "D afresh\nOK\n"))
        (should-not (veilgate-tt--buffers-holding "unter"))))))

(ert-deftest veilgate-graphical-click-and-type-in-the-other-frame ()
  "Click into the other frame and type there: none of those keys is sent.
The question moves to the frame of the click and drops the keys typed
there until the user pauses, at 20 ms and at 80 ms between keys,
whether Emacs handles the click before the first key or is busy while
the first keys come; what is typed after the pause is sent."
  (veilgate-tt-with-server
    (veilgate-gt-with-frames (second)
      (let ((client (veilgate-test--connect))
            (first-frame (selected-frame))
            typist)
        (unwind-protect
            (pcase-dolist (`(,delay ,busy) '(("20" nil) ("80" nil)
                                              ("20" "0.2") ("80" "0.2")))
              (ert-info ((format "%s ms between keys, Emacs busy for %s s"
                                 delay (or busy 0)))
                (veilgate-gt--focus first-frame)
                (setq veilgate--new-frame nil)
                (veilgate-tt--ask client '("SETDESC Unlock" "GETPIN"))
                (veilgate-tt--when
                 (lambda () (and (active-minibuffer-window)
                 (veilgate-tt--guard-over-p)
                                 (eq (veilgate-test--frame) first-frame)))
                 (lambda ()
                   ;; The keys start once the click gave the frame the
                   ;; focus, and Emacs handles the click while they come.
                   (veilgate-gt--click second)
                   (veilgate-gt--wait-active second)
                   (setq typist (veilgate-gt--type-live delay "Hunter2Gui"))
                   (when busy (veilgate-gt--x "sleep" busy))
                   (veilgate-tt--when (lambda () (not (process-live-p typist)))
                                      (lambda ()
                                        (veilgate-gt--answer-afresh second "afresh")))))
                (should (equal (veilgate-tt--answer client) "D afresh\nOK\n"))
                (should-not (veilgate-tt--buffers-holding "nter2Gui"))))
          (when (process-live-p typist) (delete-process typist)))))))

(ert-deftest veilgate-graphical-move-after-typing-sends-no-tail ()
  "Typing begun in one frame and finished in another sends nothing.
The user types the start of the passphrase where the question is,
clicks into the other frame and types the rest there with Return: the
question moves, drops both parts, says so, and takes only the
passphrase typed afresh after a pause."
  (veilgate-tt-with-server
    (veilgate-gt-with-frames (second)
      (let ((client (veilgate-test--connect))
            (first-frame (selected-frame))
            typist prompt)
        (unwind-protect
            (progn
              (veilgate-gt--activate first-frame)
              (setq veilgate--new-frame nil)
              (veilgate-tt--ask client '("SETDESC Unlock" "GETPIN"))
              (veilgate-tt--when
               (lambda () (and (active-minibuffer-window)
                 (veilgate-tt--guard-over-p)
                               (eq (veilgate-test--frame) first-frame)))
               (lambda ()
                 (veilgate-gt--type "Hunt")
                 (veilgate-gt--click second)
                 (veilgate-gt--wait-active second)
                 (setq typist (veilgate-gt--type-live "80" "er2Gui"))
                 ;; The user stops, reads the question and types afresh.
                 (let ((done nil))
                   (veilgate-tt--when
                    (lambda ()
                      (unless (or done (process-live-p typist))
                        (setq done (float-time)))
                      (and done
                           (> (- (float-time) done) (+ veilgate--quiet-time 0.2))
                           (eq (veilgate-test--frame) second)))
                    (lambda ()
                      (setq prompt (minibuffer-prompt))
                      (setq typist (veilgate-gt--type-live "30" "Hunter2Gui")))))))
              (should (equal (veilgate-tt--answer client) "D Hunter2Gui\nOK\n"))
              (should (string-search "dropped what was typed" (or prompt "")))
              (should-not (veilgate-tt--buffers-holding "er2Gui"))
              (should-not (veilgate-tt--buffers-holding "Hunt")))
          (when (process-live-p typist) (delete-process typist)))))))

(defconst veilgate-gt--clipboard-owner
  "import hashlib, secrets, tkinter
text = secrets.token_urlsafe(15)
root = tkinter.Tk()
root.withdraw()
root.clipboard_clear()
root.clipboard_append(text)
root.update()
print(hashlib.sha256(text.encode()).hexdigest(), flush=True)
root.mainloop()"
  "A program that puts a fresh random text on the clipboard and keeps it there.
It prints the text's SHA-256 sum, never the text.")

(defun veilgate-gt--selection-state ()
  "Return a hash of the kill ring and the variables of the last selection.
A failed comparison then shows no pasted text."
  (secure-hash 'sha256
               (prin1-to-string
                (mapcar (lambda (var) (and (boundp var) (symbol-value var)))
                        '(kill-ring kill-ring-yank-pointer
                                    gui--last-selected-text-clipboard
                                    gui--last-selected-text-primary)))))

(defmacro veilgate-gt-with-clipboard-owner (hash &rest body)
  "Run BODY while another program owns the clipboard; HASH names its hash.
The program (`veilgate-gt--clipboard-owner') puts a fresh random text
there and keeps it; BODY knows the text only by its SHA-256 sum, the
value of the variable HASH."
  (declare (indent 1) (debug t))
  (let ((owner (make-symbol "owner")))
    `(let* ((,owner (make-process :name "veilgate-test-clipboard"
                                  :buffer (generate-new-buffer " *clipboard*")
                                  :command (list "python3" "-c"
                                                 veilgate-gt--clipboard-owner)
                                  :connection-type 'pipe :noquery t))
            (,hash nil))
       (unwind-protect
           (progn
             (veilgate-test--wait
              "the clipboard's owner"
              (lambda ()
                (with-current-buffer (process-buffer ,owner)
                  (and (string-match "\\`\\([[:xdigit:]]\\{64\\}\\)\n"
                                     (buffer-string))
                       (setq ,hash (match-string 1 (buffer-string)))))))
             ,@body)
         (let ((buffer (process-buffer ,owner)))
           (delete-process ,owner)
           (kill-buffer buffer))))))

(ert-deftest veilgate-graphical-paste-stays-out-of-the-kill-ring ()
  "\\[yank] in the entry pastes the clipboard and leaves no copy in Emacs's lists.
The clipboard belongs to another program; the test knows the text only
by its hash, so no probe holds it."
  (veilgate-tt-with-server
    (veilgate-gt-with-clipboard-owner hash
      (let ((client (veilgate-test--connect))
            (before nil) (answer nil))
        (unwind-protect
            (progn
              (veilgate-gt--activate (selected-frame))
              (setq before (veilgate-gt--selection-state))
              (veilgate-tt--ask client '("SETDESC Paste here" "GETPIN"))
              (veilgate-tt--when
               (lambda () (and (active-minibuffer-window) (veilgate-test--frame)
                               (veilgate-tt--guard-over-p)))
               (lambda ()
                 (veilgate-gt--key "ctrl+y")
                 (veilgate-gt--key "Return")))
              (setq answer (veilgate-tt--answer client))
              (should (string-match-p "\\`D [^\n]+\nOK\n\\'" answer))
              (string-match "\\`D \\([^\n]+\\)" answer)
              (let ((pasted (match-string 1 answer)))
                (should (equal (prog1 (secure-hash 'sha256 pasted)
                                 (clear-string pasted))
                               hash)))
              (should (equal (veilgate-gt--selection-state) before))
              (should (= (length kill-ring) 0))
              (should (= (length kill-ring-yank-pointer) 0)))
          (when answer (clear-string answer)))))))

(defun veilgate-gt--selections-hash ()
  "Return a hash of the texts of the clipboard and the primary selection.
The texts themselves never leave this function, so that a failed
comparison shows none of them."
  (secure-hash 'sha256
               (prin1-to-string
                (mapcar (lambda (selection)
                          (let ((text (ignore-errors (gui-get-selection selection))))
                            (prog1 (and text (secure-hash 'sha256 text))
                              (when (stringp text) (clear-string text)))))
                        '(CLIPBOARD PRIMARY)))))

(ert-deftest veilgate-graphical-kill-commands-reach-no-selection ()
  "The entry's deleting keys in a graphical frame touch no selection.
\\[backward-kill-word], \\[kill-region] and \\[kill-line] elsewhere put
text in the kill ring and, in a graphical frame, on the clipboard; in
the entry they delete outside both.  The clipboard belongs to another
program and stays its own, the primary selection keeps what it held,
and the caller gets what is left after the deletions."
  (veilgate-tt-with-server
    (veilgate-gt-with-clipboard-owner hash
      (let ((client (veilgate-test--connect))
            (before nil) (selections nil) (answer nil))
        (unwind-protect
            (progn
              (veilgate-gt--activate (selected-frame))
              (setq before (veilgate-gt--selection-state)
                    selections (veilgate-gt--selections-hash))
              (veilgate-tt--ask client '("SETDESC Delete words here" "GETPIN"))
              (veilgate-tt--when
               (lambda () (and (active-minibuffer-window) (veilgate-test--frame)
                               (veilgate-tt--guard-over-p)))
               (lambda ()
                 (veilgate-gt--type "alpha beta")
                 (veilgate-gt--key "alt+BackSpace")    ; "alpha "
                 (veilgate-gt--type "gamma delta")
                 (veilgate-gt--key "ctrl+w")           ; "alpha gamma "
                 (veilgate-gt--type "omega")
                 (veilgate-gt--key "ctrl+a")
                 (veilgate-gt--key "alt+d")
                 (veilgate-gt--key "ctrl+d")           ; "gamma omega"
                 (veilgate-gt--key "ctrl+e")
                 (veilgate-gt--key "ctrl+b")
                 (veilgate-gt--key "ctrl+b")
                 (veilgate-gt--key "ctrl+k")           ; "gamma ome"
                 (veilgate-gt--key "Return")))
              (setq answer (veilgate-tt--answer client))
              (should (equal (copy-sequence answer) "D gamma ome\nOK\n"))
              (let ((clipboard (gui-get-selection 'CLIPBOARD)))
                (should (equal (prog1 (secure-hash 'sha256 clipboard)
                                 (clear-string clipboard))
                               hash)))
              (should (equal (veilgate-gt--selections-hash) selections))
              (should (equal (veilgate-gt--selection-state) before))
              (should (= (length kill-ring) 0)))
          (when answer (clear-string answer)))))))

(defun veilgate-gt--entry-shown-p ()
  "Return non-nil when the open entry's text is in view, not `read-hide-char'."
  (with-current-buffer (window-buffer (active-minibuffer-window))
    (and (> (point-max) (minibuffer-prompt-end))
         (not (get-text-property (minibuffer-prompt-end) 'display)))))

(ert-deftest veilgate-graphical-function-keys-act-as-on-a-terminal ()
  "Keys a graphical frame sends as function keys do what the entry binds.
A terminal sends Tab, Meta-Backspace and the keypad's digits as
characters; a graphical frame sends `tab', `M-backspace' and `kp-1',
which Emacs translates only where no keymap binds them.  Tab shows the
entry, Meta-Backspace deletes a word and the keypad types its digits."
  (veilgate-tt-with-server
    (let ((client (veilgate-test--connect))
          (shown nil))
      (veilgate-gt--activate (selected-frame))
      (veilgate-tt--ask client '("GETPIN"))
      (veilgate-tt--when
       (lambda () (and (active-minibuffer-window) (veilgate-test--frame)
                       (veilgate-tt--guard-over-p)))
       (lambda ()
         (veilgate-gt--type "ab cd")
         (veilgate-gt--key "alt+BackSpace")
         (veilgate-gt--key "KP_1")
         (veilgate-gt--key "KP_2")
         (veilgate-gt--key "Tab")
         (veilgate-tt--when
          (lambda () (veilgate-gt--entry-shown-p))
          (lambda ()
            (setq shown t)
            (veilgate-gt--key "Return")))))
      (should (equal (veilgate-tt--answer client) "D ab 12\nOK\n"))
      (should shown))))

(defun veilgate-gt--cover ()
  "Open a window of another program over the frames; return its process.
The process is named after the window it shows, so that xdotool finds it."
  (let ((proc (start-process "veilgate-test-cover" nil "xmessage"
                             "-geometry" "1200x760+0+0" "-title"
                             "veilgate-test-cover" "covering window")))
    (veilgate-test--wait
     "the covering window"
     (lambda () (string-match-p "[0-9]"
                                (veilgate-gt--x "xdotool" "search" "--name"
                                                "veilgate-test-cover"))))
    proc))

(defun veilgate-gt--activate-cover ()
  "Give the covering window the focus, over every frame."
  (veilgate-gt--x "xdotool" "search" "--name" "veilgate-test-cover"
                  "windowactivate"))

(ert-deftest veilgate-graphical-raises-and-marks-covered-frame ()
  "A question on a covered or iconified frame raises it and marks it urgent."
  (veilgate-tt-with-server
    (veilgate-gt-with-frames (asking)
      (let ((client (veilgate-test--connect))
            (cover (veilgate-gt--cover))
            seen)
        (unwind-protect
            (dolist (how '(covered iconified))
              (ert-info ((format "Frame %s" how))
                ;; The user worked in the frame, then went to another
                ;; program.
                (veilgate-gt--activate asking)
                (setq last-event-frame nil)
                (veilgate-gt--key "F12")
                (veilgate-tt--loop-until "a key in the frame"
                                         (lambda () (eq last-event-frame asking)))
                (when (eq how 'iconified)
                  (iconify-frame asking)
                  (veilgate-test--wait "the frame to iconify"
                                       (lambda ()
                                         (eq (frame-visible-p asking) 'icon))))
                (veilgate-gt--activate-cover)
                (veilgate-test--wait "the frame to be covered"
                                     (lambda ()
                                       (not (veilgate-gt--frame-on-top-p asking))))
                (setq veilgate--new-frame nil
                      seen nil)
                (veilgate-tt--ask client '("SETDESC Look here" "GETPIN"))
                (veilgate-tt--when
                 (lambda () (and (active-minibuffer-window)
                 (veilgate-tt--guard-over-p)
                                 (eq (veilgate-test--frame) asking)
                                 (veilgate-gt--frame-on-top-p asking)
                                 (veilgate-gt--urgent-p asking)))
                 (lambda ()
                   (setq seen (list (frame-visible-p asking)
                                    (and (veilgate-gt--urgent-p asking) t)))
                   (veilgate-gt--activate asking)
                   (veilgate-gt--type "seen")
                   (veilgate-gt--key "Return")))
                (should (equal (veilgate-tt--answer client) "D seen\nOK\n"))
                (should (equal seen '(t t)))
                (should-not (veilgate-gt--urgent-p asking))))
          (delete-process cover))))))

(provide 'veilgate-graphical-tests)
;;; veilgate-graphical-tests.el ends here
