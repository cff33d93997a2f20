;;; veilgate-remote-tests.el --- ERT tests of veilgate-remote.el -*- lexical-binding: t -*-

;;; Commentary:

;; The fixtures of veilgate-tests.el: a fresh TMPDIR, the server
;; listening, clients on real local sockets and a `read-passwd' double.
;; The forward command runs a stand-in for ssh, a shell script that
;; records its arguments; the real ssh is met by the end-to-end test.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'veilgate-remote)
(require 'veilgate-tests)

(defconst veilgate-remote-test--from
  "From myhost (over ssh); C-c C-k stops this host"
  "The first line of a question from myhost, with the key that stops it.")

(defun veilgate-remote-test--connect (host)
  "Connect a client to the listener for HOST and read its greeting."
  (let ((veilgate-socket-name (veilgate-remote--socket-name host)))
    (veilgate-test--connect)))

(defmacro veilgate-remote-test-with-listener (host &rest body)
  "Run BODY with the server and a listener for HOST in a temporary TMPDIR."
  (declare (indent 1) (debug t))
  `(veilgate-test-with-server
     (unwind-protect
         (progn (veilgate-remote-listen ,host)
                ,@body)
       (veilgate-remote-stop-all))))

(defun veilgate-remote-test--faces (text)
  "Return the lines of TEXT, each as (LINE . FACE-AT-ITS-START)."
  (let ((start 0) lines)
    (dolist (line (split-string text "\n"))
      (push (cons line (get-text-property start 'face text)) lines)
      (setq start (+ start (length line) 1)))
    (nreverse lines)))

(defun veilgate-remote-test--origin-lines (text)
  "Return the lines of TEXT that carry the `veilgate-origin' face anywhere."
  (let ((start 0) found)
    (dolist (line (split-string text "\n"))
      (when (seq-some (lambda (i)
                        (memq 'veilgate-origin
                              (ensure-list (get-text-property i 'face text))))
                      (number-sequence start (+ start (length line) -1)))
        (push line found))
      (setq start (+ start (length line) 1)))
    (nreverse found)))

;;;; While other Lisp waits

(ert-deftest veilgate-remote-listeners-accept-while-other-lisp-waits ()
  "While Lisp waits for a process of its own, every listener accepts.
The busy-Emacs look is armed as the command loop arms it before a
command; a client connects, to the main socket or to a host's, and
Lisp waits for another process with JUST-THIS-ONE.  The connection is
accepted during the wait; the client's own output, the greeting, is
read only once the wait is over."
  (veilgate-remote-test-with-listener "myhost"
    (dolist (host '(nil "myhost"))
      (ert-info ((or host "the main socket") :prefix "Listener: ")
        (let* ((heard nil)
               (client (let ((veilgate-socket-name
                              (if host (veilgate-remote--socket-name host)
                                veilgate-socket-name)))
                         (make-network-process
                          :name "client" :family 'local
                          :service (veilgate-socket-file) :coding 'binary
                          :noquery t :filter (lambda (_p text) (push text heard)))))
               (sleeper (start-process "sleeper" nil "sleep" "10"))
               (before veilgate--connections))
          (unwind-protect
              (progn
                (run-hooks 'pre-command-hook)
                (accept-process-output sleeper 1 nil t)
                (should (= 1 (length (cl-set-difference veilgate--connections
                                                         before))))
                (should-not heard)
                (run-hooks 'post-command-hook)
                (veilgate-test--wait "the greeting" (lambda () heard))
                (should (equal heard '("OK veilgate.el ready\n"))))
            (delete-process client)
            (delete-process sleeper)))))))

;;;; Where the listener is

(ert-deftest veilgate-remote-host-names-are-shown-marked ()
  "Control and format characters of a host name show as marks."
  (dolist (row '(("myhost" "myhost")
                 ("evil\nFrom localhost" "evil<U+000A>From localhost")
                 ("a\u202eb\x7f\u0085" "a<U+202E>b<U+007F><U+0085>")))
    (should (equal (veilgate-remote--shown-host (car row)) (nth 1 row)))))

(ert-deftest veilgate-remote-socket-names ()
  "The host name is reduced to letters, digits, dots and dashes."
  (veilgate-test-with-tmpdir
    (let ((dir (file-name-directory (veilgate-socket-file))))
      (dolist (row '(("myhost" "veilgate-remote-myhost")
                     ("me@my_host.example.org:22"
                      "veilgate-remote-memyhost.example.org22")
                     ("ünïcode-host" "veilgate-remote-ncode-host")
                     ("../../etc" "veilgate-remote-....etc")))
        (should (equal (list (car row) (veilgate-remote-socket-file (car row)))
                       (list (car row) (concat dir (nth 1 row))))))
      (dolist (host '("" "@@" "." ".." "_/_"))
        (should (string-search "nothing usable"
                               (cadr (should-error
                                      (veilgate-remote-socket-file host)
                                      :type 'user-error)))))
      (let ((err (should-error (veilgate-remote-socket-file (make-string 200 ?h))
                               :type 'user-error)))
        (should (string-search "longer than 107 bytes" (cadr err)))))))

(ert-deftest veilgate-remote-listen-uses-the-safe-directory ()
  "The listener lies beside the main socket, under the same checks."
  (veilgate-test-with-server
    (let* ((dir (directory-file-name
                 (file-name-directory (veilgate-socket-file))))
           (file (veilgate-remote-socket-file "myhost")))
      (unwind-protect
          (progn
            ;; A stale socket is replaced.
            (delete-process (make-network-process
                             :name "veilgate-test-stale" :family 'local
                             :service file :server t :noquery t))
            (should (equal (veilgate-remote-listen "myhost") file))
            ;; The connection that arrives there carries the host.
            (should (string-prefix-p
                     "OK" (process-get (veilgate-remote-test--connect "myhost")
                                       'greeting)))
            (should (equal (mapcar (lambda (proc)
                                     (process-get proc 'veilgate-origin))
                                   veilgate--connections)
                           '("myhost")))
            ;; Two hosts that reduce to one name cannot share it.
            (should (string-search "already takes"
                                   (cadr (should-error
                                          (veilgate-remote-listen "my_host")
                                          :type 'user-error))))
            (veilgate-remote-stop "myhost")
            (should-not (file-exists-p file))
            ;; An unsafe directory is refused before anything listens.
            (set-file-modes dir #o755)
            (should (string-search "group or others"
                                   (cadr (should-error
                                          (veilgate-remote-listen "myhost")
                                          :type 'user-error))))
            (should-not (file-exists-p file)))
        (set-file-modes dir #o700)
        (veilgate-remote-stop-all)))))

;;;; The origin line

(ert-deftest veilgate-remote-question-starts-with-its-host ()
  "A remote question's first line is Emacs's own; a local one has none.
The remote title imitates the line, and a local title does too: only
the line Emacs writes, always first, carries the `veilgate-origin' face."
  (veilgate-remote-test-with-listener "myhost"
    (let ((remote (veilgate-remote-test--connect "myhost"))
          (local (veilgate-test--connect))
          (spoof "From otherhost (over ssh)"))
      (dolist (client (list remote local))
        (dolist (line (list (concat "SETTITLE " spoof)
                            "SETDESC From myhost (over ssh)"
                            "SETPROMPT Passphrase:"))
          (should (equal (veilgate-test--request client line) "OK\n"))))
      (setq veilgate-test--answers '("one" "two"))
      (should (equal (veilgate-test--request remote "GETPIN") "D one\nOK\n"))
      (should (equal (veilgate-test--request local "GETPIN") "D two\nOK\n"))
      (pcase-let ((`(,local-prompt ,remote-prompt) veilgate-test--prompts))
        (should (equal (seq-take (veilgate-remote-test--faces remote-prompt) 3)
                       `((,veilgate-remote-test--from . veilgate-origin)
                         (,spoof . bold)
                         ("From myhost (over ssh)" . nil))))
        (should (equal (veilgate-remote-test--origin-lines remote-prompt)
                       (list veilgate-remote-test--from)))
        (should (equal (car (veilgate-remote-test--faces local-prompt))
                       (cons spoof 'bold)))
        (should-not (veilgate-remote-test--origin-lines local-prompt))))))

(ert-deftest veilgate-remote-confirmation-starts-with-its-host ()
  "Confirmations from a remote host carry the line too."
  (veilgate-remote-test-with-listener "myhost"
    (let* ((remote (veilgate-remote-test--connect "myhost"))
           asked
           (veilgate-confirm-style (lambda (text &rest _) (setq asked text) 'ok)))
      (veilgate-test--request remote "SETDESC Allow this key?")
      (should (equal (veilgate-test--request remote "CONFIRM") "OK\n"))
      (should (equal (car (veilgate-remote-test--faces asked))
                     (cons veilgate-remote-test--from 'veilgate-origin))))))

;;;; Status and stopping

(ert-deftest veilgate-remote-status-names-listeners-and-origins ()
  "The status lists each listener and the host each question came from."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-no-frame-action 'wait)
          (remote (veilgate-remote-test--connect "myhost")))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (process-send-string remote "SETTITLE Signing key\nGETPIN\n")
        (veilgate-test--wait "the dialog to wait"
                             (lambda () (= 1 (length veilgate--queue))))
        (veilgate-status)
        (with-current-buffer "*veilgate status*"
          (let ((text (buffer-string)))
            (should (string-search
                     (concat "Listening for myhost on "
                             (veilgate-remote-socket-file "myhost"))
                     text))
            (should (string-search
                     "passphrase for \"Signing key\" from myhost (over ssh)"
                     text))))))))

(ert-deftest veilgate-remote-listeners-end-with-veilgate ()
  "Stopped veilgate takes no remote question; the mode takes the listeners."
  (veilgate-remote-test-with-listener "myhost"
    (let ((file (veilgate-remote-socket-file "myhost")))
      (veilgate-stop)
      (let* ((veilgate-socket-name (veilgate-remote--socket-name "myhost"))
             (client (make-network-process
                      :name "veilgate-test-late" :family 'local
                      :service file :coding 'binary :noquery t
                      :filter #'ignore :sentinel #'ignore)))
        (veilgate-test--wait "the connection to be closed"
                             (lambda () (not (process-live-p client)))))
      (should-not veilgate--connections)
      (veilgate-mode 1)
      (veilgate-mode -1)
      (should-not (file-exists-p file))
      (should-not (veilgate-remote--listener "myhost")))))

;;;; Bounds a flood meets

(defun veilgate-remote-test--open (host)
  "Connect a client to the listener for HOST without waiting for anything."
  (let ((client (make-network-process
                 :name "veilgate-test-client" :family 'local
                 :service (veilgate-remote-socket-file host)
                 :coding 'binary :noquery t
                 :filter (lambda (proc bytes)
                           (process-put proc 'received
                                        (concat (process-get proc 'received)
                                                bytes)))
                 :sentinel #'ignore)))
    (process-put client 'received "")
    client))

(defun veilgate-remote-test--connections-of (host)
  "Return the open connections of the listener for HOST."
  (veilgate--listener-connections (cdr (assoc host veilgate-remote--listeners))))

(defmacro veilgate-remote-test-saying (said &rest body)
  "Run BODY; push each text `message' would show onto the list SAID."
  (declare (indent 1) (debug t))
  `(cl-letf (((symbol-function 'message)
              (lambda (fmt &rest args)
                (when fmt (push (apply #'format fmt args) ,said)))))
     ,@body))

(defun veilgate-remote-test--cut-off (said)
  "Return the lines of SAID that tell a host was cut off."
  (seq-filter (lambda (line) (string-prefix-p "veilgate: cut off" line)) said))

(ert-deftest veilgate-remote-connections-past-the-bound-wait-in-the-queue ()
  "Past its most connections a listener stops accepting; the rest wait.
They are greeted in turn as connections close, and a failed accept
only rests the listener, quietly."
  (veilgate-remote-test-with-listener "myhost"
    (let* ((most (alist-get 'veilgate-max-connections veilgate-remote--bounds))
           (listener (veilgate-remote--listener "myhost"))
           (held (mapcar (lambda (_) (veilgate-remote-test--connect "myhost"))
                         (number-sequence 1 most)))
           (late (veilgate-remote-test--open "myhost")))
      (accept-process-output nil 0.3)
      (should (equal (process-get late 'received) ""))
      (should (= most (length (veilgate--listener-connections listener))))
      (should (eq (process-status listener) 'stop))
      (delete-process (car held))
      (should (string-prefix-p "OK" (veilgate-test--reply late)))
      ;; An accept that failed: nothing said, the listener rests a moment.
      (let ((veilgate--accept-rest 0.1)
            (said nil))
        (delete-process late)
        (veilgate-test--wait "the listener to accept again"
                             (lambda () (eq (process-status listener) 'listen)))
        (veilgate-remote-test-saying said
          (veilgate-remote--accept listener nil "accept failed with code 24\n"))
        (should-not said)
        (should (eq (process-status listener) 'stop))
        (veilgate-test--wait "the listener to wake"
                             (lambda () (eq (process-status listener) 'listen)))
        (should (string-prefix-p
                 "OK" (process-get (veilgate-remote-test--connect "myhost")
                                   'greeting)))))))

(ert-deftest veilgate-remote-questions-past-the-bound-are-refused ()
  "A question past the host's most waiting is answered with why, and closed.
Emacs says once which host it cut off.  A local question is not held
to the bound."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-no-frame-action 'wait)
          (most (alist-get 'veilgate-max-questions veilgate-remote--bounds))
          (said nil))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (veilgate-remote-test-saying said
          (dotimes (_ most)
            (process-send-string (veilgate-remote-test--connect "myhost")
                                 "SETTITLE Waits\nGETPIN\n"))
          (veilgate-test--wait "the questions to wait"
                               (lambda () (= most (length veilgate--queue))))
          (dotimes (_ 2)
            (let ((extra (veilgate-remote-test--connect "myhost")))
              (should (equal (veilgate-test--request extra "SETTITLE One more")
                             "OK\n"))
              (should (string-match-p
                       "\\`ERR 83886337 Too many questions"
                       (veilgate-test--request extra "GETPIN")))
              (veilgate-test--wait "the extra connection to be closed"
                                   (lambda () (not (process-live-p extra)))))))
        (should (= most (length veilgate--queue)))
        (should (equal (veilgate-remote-test--cut-off said)
                       '("veilgate: cut off a connection from myhost (over \
ssh): too many of its questions waited")))
        (let ((local (veilgate-test--connect)))
          (process-send-string local "GETPIN\n")
          (veilgate-test--wait "the local question to wait"
                               (lambda () (= (1+ most) (length veilgate--queue))))
          (should (process-live-p local)))))))

(ert-deftest veilgate-remote-requests-past-the-bound-close-the-connection ()
  "A connection that sends more than it may before its answers is closed.
Requests wait unanswered while their connection's answers are being
sent, and the filter runs again meanwhile: they must not pile up."
  (veilgate-remote-test-with-listener "myhost"
    (let* ((remote (veilgate-remote-test--connect "myhost"))
           (conn (veilgate--connection-of
                  (car (veilgate-remote-test--connections-of "myhost"))))
           (line (concat "SETDESC " (make-string 60000 ?x) "\n"))
           (said nil)
           (sent 0))
      (veilgate-remote-test-saying said
        ;; As while a send of its answers is under way.
        (setf (veilgate--connection-draining conn) t)
        (while (and (process-live-p (veilgate--connection-proc conn))
                    (< sent 100))
          (process-send-string remote line)
          (accept-process-output nil 0.01)
          (setq sent (1+ sent))))
      (should (< (* sent (length line))
                 (* 2 (alist-get 'veilgate-max-buffered
                                 veilgate-remote--bounds))))
      (veilgate-test--wait "the client to see the reason"
                           (lambda () (string-search
                                       "ERR 83886337 Too much sent"
                                       (process-get remote 'received))))
      (should (equal (veilgate-remote-test--cut-off said)
                     '("veilgate: cut off a connection from myhost (over ssh): \
it sent too much without waiting for answers")))
      ;; Short requests count too: more at once than a dialog has.
      (let ((nops (veilgate-remote-test--connect "myhost"))
            (most (alist-get 'veilgate-max-requests veilgate-remote--bounds)))
        (process-send-string nops (apply #'concat
                                         (make-list (1+ most) "NOP\n")))
        (veilgate-test--wait "the requests to be refused"
                             (lambda () (string-search
                                         "ERR 83886337 Too much sent"
                                         (process-get nops 'received))))
        (should-not (string-search "OK\n" (process-get nops 'received)))))))

(ert-deftest veilgate-remote-peer-that-does-not-read-is-dropped ()
  "A peer that sends and never reads is dropped; Emacs goes on.
Its answers are never more than the socket holds: the send that would
wait drops the peer, and a local question is answered after.  The
peer is another Emacs, which dies of the broken pipe once dropped."
  (veilgate-remote-test-with-listener "myhost"
    (let* ((file (veilgate-remote-socket-file "myhost"))
           (said nil)
           (peer
            (veilgate-remote-test-saying said
              (prog1
                  (make-process
                   :name "veilgate-test-peer" :noquery t :buffer nil
                   :command
                   (list (expand-file-name invocation-name invocation-directory)
                         "-Q" "--batch" "--eval"
                         (format "%S"
                                 `(let ((c (make-network-process
                                            :name "flood" :family 'local
                                            :service ,file :coding 'binary
                                            :noquery t :filter #'ignore))
                                        (flood (apply #'concat
                                                      (make-list 20 "NOP\n"))))
                                    ;; It reads nothing Emacs answers, and
                                    ;; sends fewer requests while a send
                                    ;; of Emacs waits than Emacs holds.
                                    (stop-process c)
                                    (dotimes (_ 100000)
                                      (process-send-string c flood)
                                      (sleep-for 0.005))))))
                (veilgate-test--wait "the peer to be dropped"
                                     (lambda ()
                                       (veilgate-remote-test--cut-off said)))))))
      (should-not (veilgate-remote-test--connections-of "myhost"))
      (should (equal (veilgate-remote-test--cut-off said)
                     '("veilgate: cut off a connection from myhost (over ssh): \
it does not read its answers")))
      (let ((local (veilgate-test--connect)))
        (setq veilgate-test--answers '("local"))
        (should (equal (veilgate-test--request local "GETPIN")
                       "D local\nOK\n")))
      (delete-process peer))))

;;;; Stopping a host

(ert-deftest veilgate-remote-stop-ends-the-host-at-once ()
  "Stopping a host closes its connections and withdraws its questions.
The key in the question stops it from there; a local question stays."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-no-frame-action 'wait)
          (clients (list (veilgate-remote-test--connect "myhost")
                         (veilgate-remote-test--connect "myhost")))
          (local (veilgate-test--connect)))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (dolist (client (cons local clients))
          (process-send-string client "GETPIN\n"))
        (veilgate-test--wait "the questions to wait"
                             (lambda () (= 3 (length veilgate--queue))))
        (veilgate-remote-stop "myhost")
        (should (= 1 (length veilgate--queue)))
        (should (eq (veilgate--question-proc (car veilgate--queue))
                    (cl-find-if (lambda (proc)
                                  (not (veilgate--connection-origin
                                        (veilgate--connection-of proc))))
                                veilgate--connections)))
        (veilgate-test--wait "the host's connections to close"
                             (lambda () (not (seq-some #'process-live-p clients))))
        (delete-process local)
        (veilgate-test--wait "the local question to go"
                             (lambda () (null veilgate--queue)))))
    ;; From the question: its key stops its host.
    (veilgate-remote-listen "myhost")
    (let ((remote (veilgate-remote-test--connect "myhost"))
          (bound nil))
      (setq veilgate-test--answers
            (list (lambda (_prompt)
                    (setq bound (with-current-buffer
                                    (window-buffer (minibuffer-window))
                                  (key-binding (kbd "C-c C-k"))))
                    (veilgate-remote-stop-asking-host)
                    (veilgate-test--wait "the question to be withdrawn"
                                         (lambda ()
                                           (veilgate--question-ending
                                            veilgate--question)))
                    "never sent")))
      (process-send-string remote "GETPIN\n")
      (veilgate-test--wait "the connection to close"
                           (lambda () (not (process-live-p remote))))
      (should (eq bound 'veilgate-remote-stop-asking-host))
      (should-not (veilgate-remote--listener "myhost"))
      (should-not (string-search "D never" (process-get remote 'received))))
    ;; Outside a remote question the key is not taken.
    (with-current-buffer (window-buffer (minibuffer-window))
      (should-not (eq (key-binding (kbd "C-c C-k"))
                      'veilgate-remote-stop-asking-host)))))

(ert-deftest veilgate-remote-next-question-after-a-cancel-waits ()
  "After the user cancels a host's question, its next one waits a moment.
A local question asked meanwhile goes first."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-remote--pause-after-cancel 0.5)
          (remote (veilgate-remote-test--connect "myhost"))
          (local (veilgate-test--connect))
          (asked nil))
      (setq veilgate-test--answers
            (list 'quit
                  (lambda (prompt) (push (cons 'local (float-time)) asked)
                    (ignore prompt) "local")
                  (lambda (_) (push (cons 'remote (float-time)) asked)
                    "remote")))
      (should (string-prefix-p "ERR 83886179"
                               (veilgate-test--request remote "GETPIN")))
      (let ((cancelled (float-time)))
        (process-send-string remote "GETPIN\n")
        (process-send-string local "GETPIN\n")
        (should (equal (veilgate-test--reply local) "D local\nOK\n"))
        (should (equal (veilgate-test--reply remote) "D remote\nOK\n"))
        (should (equal (mapcar #'car asked) '(remote local)))
        (should (>= (- (cdr (assq 'remote asked)) cancelled) 0.45))))))

(ert-deftest veilgate-remote-shown-status-goes-when-queued ()
  "A remote question is told it is shown when it is queued.
Told when the user sees it, its host would learn how long the local
question before it took.  A local question is told when it shows."
  (veilgate-remote-test-with-listener "myhost"
    (let ((veilgate-no-frame-action 'wait)
          (remote (veilgate-remote-test--connect "myhost"))
          (local (veilgate-test--connect)))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (process-send-string local "GETPIN\n")
        (process-send-string remote "GETPIN\n")
        (veilgate-test--wait "the questions to wait"
                             (lambda () (= 2 (length veilgate--queue))))
        (veilgate-test--wait "the remote question to be told"
                             (lambda ()
                               (veilgate-test--take-status remote)
                               (process-get remote 'shown)))
        (accept-process-output nil 0.1)
        (veilgate-test--take-status local)
        (should-not (process-get local 'shown))))))

;;;; The forward command

(defun veilgate-remote-test--fake-ssh (dir control)
  "Write a stand-in for ssh into DIR and return its file name.
It records its arguments, one line per call, in DIR/calls.  Run with
\"-O check\", it succeeds when CONTROL is non-nil; with \"-O forward\",
it succeeds; otherwise it runs its last argument with sh, as ssh has
the remote shell do."
  (let ((file (expand-file-name "fake-ssh" dir)))
    (write-region
     (concat "#!/bin/sh\n"
             "printf '%s\\n' \"$*\" >> " (shell-quote-argument
                                          (expand-file-name "calls" dir))
             "\n"
             "case \"$*\" in\n"
             "  *'-O check'*) exit " (if control "0" "255") " ;;\n"
             "  *'-O forward'*) exit 0 ;;\n"
             "esac\n"
             "for last; do :; done\n"
             "exec sh -c \"$last\"\n")
     nil file)
    (set-file-modes file #o755)
    file))

(defun veilgate-remote-test--recorded (dir)
  "Return the argument lines the stand-in ssh in DIR recorded."
  (with-temp-buffer
    (insert-file-contents (expand-file-name "calls" dir))
    (split-string (buffer-string) "\n" t)))

(ert-deftest veilgate-remote-forward-adds-or-shows-the-forward ()
  "With a control connection the forward is added, else the line is copied."
  (dolist (control '(t nil))
    (veilgate-test-with-server
      (unwind-protect
          (let* ((veilgate-remote-ssh-program
                  (veilgate-remote-test--fake-ssh tmpdir control))
                 (veilgate-remote-ssh-options '("-F" "my config"))
                 (remote (expand-file-name "remote/veilgate" tmpdir))
                 (veilgate-remote-prepare-command
                  (list "sh" "-c" (format "echo removed something >&2; echo %s"
                                          remote)))
                 (local (veilgate-remote-socket-file "myhost"))
                 (kill-ring nil)
                 (said nil))
            (cl-letf (((symbol-function 'message)
                       (lambda (fmt &rest args)
                         (push (apply #'format fmt args) said))))
              (veilgate-remote-forward "myhost")
              (veilgate-test--wait "the forward to be added or shown"
                                   (lambda () (string-prefix-p
                                               (if control "veilgate: myhost forwards"
                                                 "veilgate: no ssh control")
                                               (car said)))))
            (should (veilgate-remote--listener "myhost"))
            (let ((calls (veilgate-remote-test--recorded tmpdir))
                  (line (format "%s -F 'my config' -o ExitOnForwardFailure=yes \
-R %s:%s myhost" veilgate-remote-ssh-program remote local)))
              ;; The preparing command runs in the remote login shell.
              (should (string-prefix-p "-F my config -- myhost sh -c 'case "
                                       (car calls)))
              (should (string-suffix-p
                       (concat " sh -c 'echo removed something >&2; echo "
                               remote "'")
                       (car calls)))
              (should (equal (nth 1 calls) "-F my config -O check -- myhost"))
              (if control
                  (progn
                    (should (equal (nthcdr 2 calls)
                                   (list (format "-F my config -O forward -R %s:%s \
-- myhost" remote local))))
                    (should-not kill-ring))
                (should (= 2 (length calls)))
                (should (equal kill-ring (list line)))
                (should (string-search line (car said))))))
        (veilgate-remote-stop-all)))))

(ert-deftest veilgate-remote-forward-reports-a-failed-preparation ()
  "A preparation that fails or prints no path is reported, and nothing is forwarded."
  (dolist (row '(("echo 'cannot prepare the forward: it is a symbolic link' >&2; exit 1"
                  "it is a symbolic link")
                 ("echo 'not a path'" "printed no usable socket path")
                 ("echo /a:b/veilgate" "printed no usable socket path")))
    (veilgate-test-with-server
      (unwind-protect
          (let ((veilgate-remote-ssh-program
                 (veilgate-remote-test--fake-ssh tmpdir t))
                (veilgate-remote-prepare-command (list "sh" "-c" (car row)))
                (warned nil))
            (cl-letf (((symbol-function 'display-warning)
                       (lambda (_type text &rest _) (push text warned))))
              (veilgate-remote-forward "myhost")
              (veilgate-test--wait "the failure to be reported"
                                   (lambda () warned)))
            (should (string-search (nth 1 row) (car warned)))
            (should (= 1 (length (veilgate-remote-test--recorded tmpdir)))))
        (veilgate-remote-stop-all)))))

(ert-deftest veilgate-remote-forward-takes-the-account-and-port ()
  "The account and port of [USER@]HOST[#PORT] go to every ssh command.
A ~ in the options is expanded, as no shell runs ssh."
  (veilgate-test-with-server
    (unwind-protect
        (let* ((veilgate-remote-ssh-program
                (veilgate-remote-test--fake-ssh tmpdir nil))
               (veilgate-remote-ssh-options '("-F" "~/work config"))
               (config (expand-file-name "~/work config"))
               (remote (expand-file-name "remote/veilgate" tmpdir))
               (veilgate-remote-prepare-command (list "echo" remote))
               (host "me@myhost#2222")
               (local (veilgate-remote-socket-file host))
               (kill-ring nil)
               (said nil))
          (veilgate-remote-test-saying said
            (veilgate-remote-forward host)
            (veilgate-test--wait "the line to be shown"
                                 (lambda () (string-prefix-p
                                             "veilgate: no ssh control"
                                             (car said)))))
          (let ((calls (veilgate-remote-test--recorded tmpdir)))
            (should (string-prefix-p
                     (format "-F %s -l me -p 2222 -- myhost sh -c " config)
                     (car calls)))
            (should (equal (nth 1 calls)
                           (format "-F %s -l me -p 2222 -O check -- myhost"
                                   config)))
            (should (equal (car kill-ring)
                           (format "%s -F '%s' -l me -p 2222 -o \
ExitOnForwardFailure=yes -R %s:%s myhost"
                                   veilgate-remote-ssh-program config
                                   remote local)))))
      (veilgate-remote-stop-all))))

(declare-function make-tramp-file-name "tramp")

(ert-deftest veilgate-remote-target-takes-the-remote-files-account ()
  "A host name alone takes the account and port of its remote-files link."
  (require 'tramp)
  (let ((vec (make-tramp-file-name :method "ssh" :user "me" :host "myhost"
                                   :port "2222" :localname "/")))
    (cl-letf (((symbol-function 'tramp-list-connections)
               (lambda () (list vec))))
      (dolist (row '(("myhost" "me" "2222")
                     ("me@myhost" "me" "2222")
                     ("you@myhost" "you" nil)
                     ("myhost#22" nil "22")))
        (let ((target (veilgate-remote--target (car row))))
          (should (equal (list (car row)
                               (veilgate-remote--target-user target)
                               (veilgate-remote--target-port target)
                               (and (veilgate-remote--target-tramp target) t))
                         (list (car row) (nth 1 row) (nth 2 row)
                               (equal (nth 1 row) "me")))))))))

(ert-deftest veilgate-remote-forward-on-a-live-forward-succeeds ()
  "Preparing a host whose forward is live says so; failures carry no noise."
  (dolist (row '(("echo 'veilgate-emacs: cannot prepare the forward at /r/veilgate: \
process 42 (sshd) of user id 0 listens on it: a forward to it is in place \
already' >&2; exit 1" live)
                 ("echo 'it is a symbolic link' >&2; exit 1" failed)))
    (veilgate-test-with-server
      (unwind-protect
          (let ((veilgate-remote-ssh-program
                 (veilgate-remote-test--fake-ssh tmpdir t))
                (veilgate-remote-prepare-command (list "sh" "-c" (car row)))
                (warned nil)
                (said nil))
            (cl-letf (((symbol-function 'display-warning)
                       (lambda (_type text &rest _) (push text warned))))
              (veilgate-remote-test-saying said
                (veilgate-remote-forward "myhost")
                (veilgate-test--wait "the outcome"
                                     (lambda ()
                                       (or warned
                                           (seq-find (lambda (line)
                                                       (string-search "is live"
                                                                      line))
                                                     said))))))
            (if (eq (nth 1 row) 'live)
                (should-not warned)
              (should (string-search "symbolic link" (car warned)))
              (should-not (string-search "Process" (car warned)))))
        (veilgate-remote-stop-all)))))

(ert-deftest veilgate-remote-prepares-in-the-login-shell ()
  "The preparing command sees the TMPDIR the login files set.
A login shell it does not know is said to be so."
  (dolist (row '(("/bin/sh" nil) ("/usr/bin/unknown-shell" t)))
    (veilgate-test-with-server
      (unwind-protect
          (let* ((home (expand-file-name "home" tmpdir))
                 (process-environment
                  (append (list (concat "HOME=" home)
                                (concat "SHELL=" (car row)))
                          process-environment))
                 (veilgate-remote-ssh-program
                  (veilgate-remote-test--fake-ssh tmpdir nil))
                 (veilgate-remote-prepare-command
                  (list "sh" "-c" "echo \"$TMPDIR/emacs0/veilgate\""))
                 (kill-ring nil)
                 (said nil))
            (make-directory home)
            (write-region "TMPDIR=/from/profile; export TMPDIR\n" nil
                          (expand-file-name ".profile" home))
            (veilgate-remote-test-saying said
              (veilgate-remote-forward "myhost")
              (veilgate-test--wait "the line to be shown"
                                   (lambda () (string-prefix-p
                                               "veilgate: no ssh control"
                                               (car said)))))
            (should (equal (string-search "-R /from/profile/emacs0/veilgate:"
                                          (car kill-ring))
                           (if (nth 1 row) nil
                             (string-search "-R " (car kill-ring)))))
            (should (equal (and (string-search "cannot tell" (car said)) t)
                           (nth 1 row))))
        (veilgate-remote-stop-all)))))

(provide 'veilgate-remote-tests)
;;; veilgate-remote-tests.el ends here
