;;; veilgate-tests.el --- ERT tests of veilgate.el -*- lexical-binding: t -*-

;;; Commentary:

;; Every test runs with TMPDIR set to a fresh temporary directory, so no
;; test touches a real user's socket.  The exchange tests talk to the
;; server over a real local socket, with a client made by
;; `make-network-process'; `read-passwd' and the confirmation question are
;; replaced by test doubles that answer from a script.  Waits are bounded:
;; a reply that does not come within `veilgate-test--patience' seconds
;; fails the test.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'veilgate)

(defconst veilgate-test--patience 10
  "Seconds a test waits for a reply before it fails.")

;;;; Fixtures

(defmacro veilgate-test-with-tmpdir (&rest body)
  "Run BODY with TMPDIR set to a fresh directory, bound as `tmpdir'.
The server is stopped and the directory deleted afterwards."
  (declare (indent 0) (debug t))
  `(let* ((tmpdir (file-truename (make-temp-file "vgt" t)))
          (process-environment (cons (concat "TMPDIR=" tmpdir)
                                     process-environment))
          (veilgate-socket-name "veilgate"))
     (unwind-protect
         (progn ,@body)
       (veilgate-stop)
       (when (file-exists-p tmpdir)
         (call-process "chown" nil nil nil "-R"
                       (number-to-string (user-uid)) tmpdir)
         (set-file-modes tmpdir #o700)
         (delete-directory tmpdir t)))))

(defvar veilgate-test--answers nil
  "Script of the `read-passwd' double: what each call answers.
An element is a string (returned as a fresh copy), the symbol `quit'
\(signals a quit) or a function (called with the prompt; its value is
returned).")

(defvar veilgate-test--prompts nil
  "Prompts the `read-passwd' double was called with, latest first.")

(defvar veilgate-test--returned nil
  "Strings the `read-passwd' double handed out.")

(defun veilgate-test--read-passwd (prompt &rest _)
  "Answer PROMPT from `veilgate-test--answers'."
  (push prompt veilgate-test--prompts)
  (let ((answer (pop veilgate-test--answers)))
    (cond ((eq answer 'quit) (signal 'quit nil))
          ((functionp answer) (funcall answer prompt))
          ((stringp answer)
           (let ((copy (copy-sequence answer)))
             (push copy veilgate-test--returned)
             copy))
          (t (error "The read-passwd double ran out of answers")))))

(defmacro veilgate-test-with-server (&rest body)
  "Run BODY with the server listening in a temporary TMPDIR.
`read-passwd' answers from `veilgate-test--answers'."
  (declare (indent 0) (debug t))
  `(veilgate-test-with-tmpdir
     (let ((veilgate-test--answers nil)
           (veilgate-test--prompts nil)
           (veilgate-test--returned nil))
       (cl-letf (((symbol-function 'read-passwd) #'veilgate-test--read-passwd))
         (veilgate-start)
         ,@body))))

(defun veilgate-test--wait (what pred)
  "Wait for PRED to give non-nil and return its value.
Fail naming WHAT when that takes longer than `veilgate-test--patience'."
  (let ((deadline (+ (float-time) veilgate-test--patience))
        value)
    (while (and (not (setq value (funcall pred)))
                (< (float-time) deadline))
      (accept-process-output nil 0.02))
    (or value (ert-fail (format "Timed out waiting for %s" what)))))

(defun veilgate-test--connect ()
  "Connect a client to the server, read its greeting and return it."
  (let ((client (make-network-process
                 :name "veilgate-test-client" :family 'local
                 :service (veilgate-socket-file) :coding 'binary :noquery t
                 :filter (lambda (proc bytes)
                           (process-put proc 'received
                                        (concat (process-get proc 'received)
                                                bytes)))
                 :sentinel #'ignore)))
    (process-put client 'received "")
    (process-put client 'greeting (veilgate-test--reply client))
    client))

(defun veilgate-test--take-status (client)
  "Take the \"S SHOWN\" lines out of what CLIENT received; return the rest.
The program reads past status lines; each one is counted in CLIENT's
property `shown'."
  (let ((received (process-get client 'received)))
    (while (string-match "^S SHOWN\n" received)
      (process-put client 'shown (1+ (or (process-get client 'shown) 0)))
      (setq received (replace-match "" t t received)))
    (process-put client 'received received)
    received))

(defun veilgate-test--reply (client)
  "Wait for the next complete reply on CLIENT and return it.
A reply is everything up to and including an \"OK\" or \"ERR\" line;
status lines are left out."
  (veilgate-test--wait
   "a reply"
   (lambda ()
     (let ((received (veilgate-test--take-status client)))
       (when (string-match "^\\(?:OK\\|ERR\\)\\(?: [^\n]*\\)?\n" received)
         (process-put client 'received (substring received (match-end 0)))
         (substring received 0 (match-end 0)))))))

(defun veilgate-test--request (client line)
  "Send LINE and a line feed on CLIENT and return the reply."
  (process-send-string client (concat line "\n"))
  (veilgate-test--reply client))

(defun veilgate-test--data (reply)
  "Return the passphrase bytes that the data lines of REPLY carry.
The data is joined first and then decoded, as the program does."
  (let ((data (mapconcat (lambda (line) (substring line 2))
                         (seq-filter (lambda (line) (string-prefix-p "D " line))
                                     (split-string reply "\n"))
                         "")))
    (replace-regexp-in-string
     "%\\([[:xdigit:]][[:xdigit:]]\\)"
     (lambda (m) (unibyte-string (string-to-number (substring m 1) 16)))
     data t t)))

(defun veilgate-test--bytes (text)
  "Return TEXT encoded as UTF-8."
  (encode-coding-string text 'utf-8-unix))

(defun veilgate-test--wiped-p (string)
  "Return non-nil when STRING has nothing but NUL characters."
  (string-match-p "\\`\0*\\'" string))

;;;; The open question

(defun veilgate-test--frame ()
  "Return the frame the open question is shown on, or nil."
  (and veilgate--question (veilgate--question-frame veilgate--question)))

;;;; Where it listens

(ert-deftest veilgate-socket-file-follows-tmpdir ()
  "TMPDIR, even when empty, comes first; /tmp only when it is unset."
  (let ((uid (user-real-uid)))
    (dolist (row `(("TMPDIR=/var/run/x" "veilgate" ,(format "/var/run/x/emacs%d/veilgate" uid))
                   ("TMPDIR=" "veilgate" ,(format "/emacs%d/veilgate" uid))
                   ("TMPDIR" "veilgate" ,(format "/tmp/emacs%d/veilgate" uid))
                   ("TMPDIR=/t" "other" ,(format "/t/emacs%d/other" uid))))
      (let ((process-environment (cons (car row) process-environment))
            (veilgate-socket-name (nth 1 row)))
        (should (equal (list (car row) (veilgate-socket-file))
                       (list (car row) (nth 2 row))))))))

(ert-deftest veilgate-start-creates-private-directory ()
  "A missing per-user directory is made with mode 0700; stop cleans up."
  (veilgate-test-with-tmpdir
    (let* ((file (veilgate-socket-file))
           (dir (file-name-directory file))
           (said nil))
      (should-not (file-exists-p dir))
      (cl-letf (((symbol-function 'message)
                 (lambda (fmt &rest args) (push (apply #'format fmt args) said))))
        (veilgate-start))
      (should (= #o700 (file-modes dir)))
      (should (eq ?s (aref (file-attribute-modes (file-attributes file)) 0)))
      (should (cl-some (lambda (m) (string-search file m)) said))
      ;; Starting again keeps the server it has.
      (let ((server veilgate--server))
        (veilgate-start)
        (should (eq server veilgate--server)))
      (let ((client (veilgate-test--connect)))
        (should (string-prefix-p "OK" (process-get client 'greeting)))
        (veilgate-stop)
        (should-not (file-exists-p file))
        (should-not veilgate--connections)
        (veilgate-test--wait "the connection to close"
                             (lambda () (not (process-live-p client))))))))

(ert-deftest veilgate-start-refuses-unsafe-directory ()
  "An unsafe per-user directory is refused, naming it and the reason."
  (let* ((other (if (= (user-uid) 65534) 65533 65534))
         (rows `((mode-0755 "group or others")
                 (mode-0701 "group or others")
                 (foreign-owner ,(format "owned by user id %d" other))
                 (symlink "symbolic link")
                 (plain-file "not a directory"))))
    (veilgate-test--refuses-unsafe-directory rows other)))

(defun veilgate-test--refuses-unsafe-directory (rows other)
  "Check that `veilgate-start' refuses each directory of ROWS.
OTHER is a user id that is not the current user's."
  (dolist (row rows)
    (veilgate-test-with-tmpdir
      (let ((dir (directory-file-name
                  (file-name-directory (veilgate-socket-file)))))
        (pcase (car row)
          ('mode-0755 (make-directory dir) (set-file-modes dir #o755))
          ('mode-0701 (make-directory dir) (set-file-modes dir #o701))
          ('foreign-owner
           (make-directory dir) (set-file-modes dir #o700)
           (call-process "chown" nil nil nil (number-to-string other) dir))
          ('symlink
           (make-directory (expand-file-name "elsewhere" tmpdir))
           (set-file-modes (expand-file-name "elsewhere" tmpdir) #o700)
           (make-symbolic-link (expand-file-name "elsewhere" tmpdir) dir))
          ('plain-file (write-region "" nil dir)))
        (if (and (eq (car row) 'foreign-owner)
                 (/= other (file-attribute-user-id (file-attributes dir))))
            (message "skipping %s: cannot change the owner here" (car row))
          (let ((err (should-error (veilgate-start) :type 'user-error)))
            (should (string-search dir (cadr err)))
            (should (string-search (nth 1 row) (cadr err))))
          (should-not veilgate--server)
          (should-not (file-exists-p (veilgate-socket-file))))))))

(ert-deftest veilgate-start-replaces-stale-socket ()
  "A socket file nobody listens on is replaced."
  (veilgate-test-with-tmpdir
    (let* ((file (veilgate-socket-file))
           (dir (file-name-directory file)))
      (make-directory dir)
      (set-file-modes dir #o700)
      (delete-process (make-network-process :name "veilgate-test-stale"
                                            :family 'local :service file
                                            :server t :noquery t))
      (should (file-exists-p file))
      (veilgate-start)
      (should (process-live-p veilgate--server))
      (should (string-prefix-p "OK" (process-get (veilgate-test--connect)
                                                 'greeting))))))

(ert-deftest veilgate-start-reports-live-socket ()
  "A socket another process listens on is reported and left alone."
  (veilgate-test-with-tmpdir
    (let* ((file (veilgate-socket-file))
           (dir (file-name-directory file))
           (accepted 0)
           other)
      (make-directory dir)
      (set-file-modes dir #o700)
      (setq other (make-network-process
                   :name "veilgate-test-other" :family 'local :service file
                   :server t :noquery t
                   :log (lambda (&rest _) (setq accepted (1+ accepted)))))
      (unwind-protect
          (let ((err (should-error (veilgate-start) :type 'user-error)))
            (should (string-search file (cadr err)))
            (should (string-search "already listens" (cadr err)))
            (should-not veilgate--server)
            (should (file-exists-p file))
            ;; The other listener still gets its connections.
            (let ((before accepted))
              (delete-process (make-network-process
                               :name "veilgate-test-probe" :family 'local
                               :service file :noquery t))
              (veilgate-test--wait "the other listener to accept"
                                   (lambda () (> accepted before)))))
        (delete-process other)))))

(ert-deftest veilgate-mode-starts-and-stops ()
  "The mode listens while on; a refusal leaves it off with a warning."
  (veilgate-test-with-tmpdir
    (unwind-protect
        (progn
          (veilgate-mode 1)
          (should (process-live-p veilgate--server))
          (should (file-exists-p (veilgate-socket-file)))
          (veilgate-mode -1)
          (should-not veilgate--server)
          (should-not (file-exists-p (veilgate-socket-file)))
          (set-file-modes (file-name-directory (veilgate-socket-file)) #o755)
          (let (warned)
            (cl-letf (((symbol-function 'display-warning)
                       (lambda (_type text &rest _) (setq warned text))))
              (veilgate-mode 1))
            (should-not veilgate-mode)
            (should (string-search "group or others" warned))))
      (veilgate-mode -1))))

;;;; Loading

(defun veilgate-test--emacs (directory &rest args)
  "Run a fresh batch Emacs of this version in DIRECTORY with ARGS.
It is the one named by VEILGATE_EMACS, as the test runner sets it, and
it compiles nothing natively.  Return its exit status and output."
  (with-temp-buffer
    (let* ((default-directory directory)
           (process-environment
            (append (list (concat "TMPDIR=" directory)
                          "EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION=1")
                    process-environment))
           (status (apply #'call-process
                          (or (getenv "VEILGATE_EMACS")
                              (expand-file-name invocation-name
                                                invocation-directory))
                          nil t nil "-Q" "--batch"
                          "-l" (locate-library "veilgate-no-jit.el" t)
                          args)))
      (list status (buffer-string)))))

(ert-deftest veilgate-loads-with-nothing-but-require ()
  "The package loads and starts in an Emacs where nothing else ran first.
With `package-enable-at-startup' nil no package manager loads the
libraries it would, so only what every supported Emacs preloads is
there: from the source, and byte-compiled by this Emacs."
  (veilgate-test-with-tmpdir
    (copy-file (locate-library "veilgate.el" t)
               (expand-file-name "veilgate.el" tmpdir))
    (let ((start (lambda (file)
                   (format "%S" `(progn (setq package-enable-at-startup nil)
                                        (require 'veilgate)
                                        (veilgate-mode 1)
                                        (kill-emacs
                                         (if (and veilgate-mode
                                                  (equal (file-name-nondirectory
                                                          (symbol-file 'veilgate-mode))
                                                         ,file))
                                             0 3)))))))
      (ert-info ("From the source")
        (pcase-let ((`(,status ,output)
                     (veilgate-test--emacs tmpdir "-L" tmpdir
                                           "--eval" (funcall start "veilgate.el"))))
          (ert-info (output :prefix "Output: ")
            (should (eql status 0)))))
      (ert-info ("Byte-compiled")
        (pcase-let ((`(,status ,output)
                     (veilgate-test--emacs
                      tmpdir "--eval" "(setq byte-compile-error-on-warn t)"
                      "-f" "batch-byte-compile" "veilgate.el")))
          (ert-info (output :prefix "Output: ")
            (should (eql status 0))))
        (pcase-let ((`(,status ,output)
                     (veilgate-test--emacs tmpdir "-L" tmpdir
                                           "--eval" (funcall start "veilgate.elc"))))
          (ert-info (output :prefix "Output: ")
            (should (eql status 0))))))))

(ert-deftest veilgate-busy-leaves-nothing-behind ()
  "Turning the mode off, or unloading the busy-Emacs file, leaves nothing.
In a fresh Emacs, with the file's timer armed as a command arms it: no
hook of Emacs, timer or advice of the file is left once the mode is
off, and nothing at all, veilgate's own hooks included, once the file
is unloaded."
  (veilgate-test-with-tmpdir
    (let ((form
           '(let ((leftovers
                   (lambda (hooks)
                     (let ((found nil)
                           (busy-p (lambda (f)
                                     (and (symbolp f)
                                          (string-prefix-p "veilgate-busy"
                                                           (symbol-name f))))))
                       (dolist (hook (append '(pre-command-hook post-command-hook)
                                             hooks))
                         (when (seq-some busy-p (default-value hook))
                           (push hook found)))
                       (dolist (timer (append timer-list timer-idle-list))
                         (when (funcall busy-p (timer--function timer))
                           (push 'timer found)))
                       (advice-mapc (lambda (f _) (when (funcall busy-p f)
                                                    (push 'advice found)))
                                    'tramp-accept-process-output)
                       found)))
                  (said nil))
              (veilgate-mode 1)
              (run-hooks 'pre-command-hook)
              (push (list 'on (funcall leftovers nil)) said)
              (veilgate-mode -1)
              (push (list 'off (funcall leftovers nil)) said)
              (veilgate-mode 1)
              (run-hooks 'pre-command-hook)
              (unload-feature 'veilgate-busy t)
              (push (list 'unloaded
                          (funcall leftovers '(veilgate-listen-hook
                                               veilgate-shutdown-hook
                                               veilgate-accept-functions)))
                    said)
              (princ (format "%S\n" (reverse said))))))
      (pcase-let ((`(,status ,output)
                   (veilgate-test--emacs tmpdir "-L" (file-name-directory
                                                      (locate-library "veilgate.el" t))
                                         "--eval" "(require 'veilgate)"
                                         "--eval" (format "%S" form))))
        (ert-info (output :prefix "Output: ")
          (should (eql status 0))
          (should (string-search "(on (" output))
          (should (string-search "(off nil) (unloaded nil)" output)))))))

;;;; The exchange

(ert-deftest veilgate-answers-simple-requests ()
  "Requests that need no dialog are answered at once."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (should (string-match-p "\\`OK\\(?: .*\\)?\n\\'"
                              (process-get client 'greeting)))
      (dolist (row '(("NOP" "OK\n")
                     ("SETDESC a%25b" "OK\n")
                     ("SETDESC" "OK\n")
                     ("SETOK " "OK\n")
                     ("FROB x" "ERR 83886355 Unknown command\n")
                     ("getpin" "ERR 83886355 Unknown command\n")
                     ("" "ERR 83886355 Unknown command\n")))
        (should (equal (list (car row) (veilgate-test--request client (car row)))
                       row)))
      (should (equal (veilgate-test--request client "BYE") "OK\n"))
      (veilgate-test--wait "BYE to close the connection"
                           (lambda () (not (process-live-p client))))
      (should-not veilgate-test--prompts))))

(ert-deftest veilgate-requests-split-and-joined ()
  "Lines split over many reads, or several in one read, are all answered."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (c (string-to-list "SETDESC split%0Aline\n"))
        (process-send-string client (unibyte-string c))
        (accept-process-output nil 0.001))
      (should (equal (veilgate-test--reply client) "OK\n"))
      (process-send-string client "NOP\nSETTITLE t\nFROB\n")
      (should (equal (list (veilgate-test--reply client)
                           (veilgate-test--reply client)
                           (veilgate-test--reply client))
                     '("OK\n" "OK\n" "ERR 83886355 Unknown command\n")))
      (setq veilgate-test--answers '(""))
      (veilgate-test--request client "GETPIN")
      (should (string-search "split\nline" (car veilgate-test--prompts)))
      (should (string-search "t\n" (car veilgate-test--prompts))))))

;; The program sends a dialog's texts in one write and wakes for each
;; send it gets back: the answers to one read must leave in one send.
(ert-deftest veilgate-answers-one-read-in-one-send ()
  "Answers to the requests of one read leave in one send, in order.
Before a dialog is queued and before BYE closes, the answers gathered
so far go out; the passphrase answer is sent apart, by the dialog."
  (veilgate-test-with-server
    (let* ((client (veilgate-test--connect))
           (reads 0)
           (sends nil)
           (count-reads (lambda (&rest _) (setq reads (1+ reads))))
           (record-sends (lambda (proc text)
                           (unless (eq proc client)
                             (push (copy-sequence text) sends)))))
      (advice-add 'veilgate--filter :before count-reads)
      (advice-add 'process-send-string :before record-sends)
      (unwind-protect
          (progn
            (dolist (row
                     '(("SETTITLE t\nSETDESC d%0Ae\nSETPROMPT p\nFROB\nNOP\n"
                        "OK\nOK\nOK\nERR 83886355 Unknown command\nOK\n")
                       ("SETOK o\nSETCANCEL c\nNOP\n" "OK\nOK\nOK\n")))
              (setq reads 0 sends nil)
              (process-send-string client (car row))
              (let ((want (cadr row)))
                (veilgate-test--wait
                 "every answer"
                 (lambda ()
                   (>= (length (process-get client 'received)) (length want))))
                (should (equal (list (car row) (process-get client 'received))
                               row))
                (process-put client 'received "")
                ;; One read, one send; were the lines read in pieces,
                ;; still never more sends than reads.
                (should (<= (length sends) reads))
                (should (equal (apply #'concat (reverse sends)) want))))
            ;; Texts, then the question: their answers leave before it is
            ;; asked, and the passphrase in a send of its own.
            (setq veilgate-test--answers '("s3cret") reads 0 sends nil)
            (process-send-string client "SETDESC x\nSETPROMPT y\nGETPIN\n")
            (veilgate-test--wait
             "the passphrase"
             (lambda () (string-search "D s3cret\nOK\n"
                                       (process-get client 'received))))
            (should (equal (process-get client 'received)
                           "OK\nOK\nD s3cret\nOK\n"))
            (should (equal (reverse sends) '("OK\nOK\n" "D s3cret\nOK\n")))
            (should (veilgate-test--wiped-p (car veilgate-test--returned)))
            ;; BYE: the answers before it and its own go out, then it closes.
            (process-put client 'received "")
            (setq sends nil)
            (process-send-string client "SETTITLE z\nNOP\nBYE\nNOP\n")
            (veilgate-test--wait "BYE to close the connection"
                                 (lambda () (not (process-live-p client))))
            (should (equal (process-get client 'received) "OK\nOK\nOK\n"))
            (should (equal sends '("OK\nOK\nOK\n"))))
        (advice-remove 'process-send-string record-sends)
        (advice-remove 'veilgate--filter count-reads)))))

(ert-deftest veilgate-says-shown-once-per-question ()
  "\"S SHOWN\" goes out once for each question that is shown."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          (veilgate-confirm-style (lambda (&rest _) 'ok)))
      (should (equal (veilgate-test--request client "CONFIRM") "OK\n"))
      (should (equal (process-get client 'shown) 1))
      (should (equal (veilgate-test--request client "CONFIRM") "OK\n"))
      (should (equal (process-get client 'shown) 2)))))

(ert-deftest veilgate-caps-long-lines ()
  "A line over 64 KiB gets one error; the rest of it is dropped.
A description of tens of kilobytes, escaped, is taken whole."
  (veilgate-test-with-server
    (let* ((client (veilgate-test--connect))
           (conn (car veilgate--connections))
           (limit veilgate--max-line)
           (long (apply #'concat (make-list (/ 60000 3) "%41"))))
      (should (= limit 65536))
      (should (equal (veilgate-test--request client (concat "SETDESC " long))
                     "OK\n"))
      (should (equal (veilgate--text (veilgate--connection-texts
                                      (veilgate--connection-of conn))
                                     'description)
                     (make-string 20000 ?A)))
      (should (equal (veilgate-test--request
                      client (concat "SETDESC " (make-string (- limit 8) ?a)))
                     "OK\n"))
      (should (equal (veilgate-test--request client (make-string (1+ limit) ?N))
                     "ERR 83886343 Line too long\n"))
      ;; Three times the limit in pieces, then the line feed: one error only.
      (dotimes (_ 6)
        (process-send-string client (make-string (/ limit 2) ?B))
        (accept-process-output nil 0.01)
        (should (<= (length (veilgate--connection-partial
                             (veilgate--connection-of conn)))
                    limit)))
      (process-send-string client "\nNOP\n")
      (should (equal (veilgate-test--reply client)
                     "ERR 83886343 Line too long\n"))
      (should (equal (veilgate-test--reply client) "OK\n"))
      (should (equal (process-get client 'received) "")))))

(ert-deftest veilgate-shows-decoded-texts ()
  "Title, description, error and prompt arrive decoded in the prompt."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (line (list "SETTITLE Unlock key"
                          (concat "SETDESC Key for "
                                  (veilgate-test--bytes "Jörg")
                                  "%0Asecond line%0D%25 done")
                          "SETERROR Bad passphrase (try 2 of 3)"
                          "SETPROMPT PIN:"))
        (should (equal (veilgate-test--request client line) "OK\n")))
      (setq veilgate-test--answers '("x"))
      (should (equal (veilgate-test--request client "GETPIN") "D x\nOK\n"))
      (let* ((prompt (car veilgate-test--prompts))
             (error-at (string-search "Bad passphrase" prompt)))
        (should (equal (substring-no-properties prompt)
                       (concat "Unlock key\nKey for Jörg\nsecond line<U+000D>% done\n"
                               "Bad passphrase (try 2 of 3)\nPIN: ")))
        (should (eq (get-text-property error-at 'face prompt) 'error))
        (should-not (eq (get-text-property 0 'face prompt) 'error))))))

(ert-deftest veilgate-marks-hidden-characters-in-every-text ()
  "Each character that draws nothing shows as a mark in title, text, prompt."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (code '(#x00AD #x034F #x180E #x2028 #x2029 #xE0041 #xFE0F
                      #x3164 #x115F #x2800 #xFFF9 #xFFFA #xFFFB #x1D173
                      #x200B #x202E))
        (ert-info ((format "U+%04X" code))
          (let ((c (veilgate-test--bytes (string code)))
                (mark (format "<U+%04X>" code)))
            (dolist (line (list (concat "SETTITLE ti" c "tle")
                                (concat "SETDESC de" c "sc")
                                (concat "SETPROMPT pr" c "ompt:")))
              (should (equal (veilgate-test--request client line) "OK\n")))
            (setq veilgate-test--answers '("x"))
            (should (equal (veilgate-test--request client "GETPIN") "D x\nOK\n"))
            (should (equal (substring-no-properties (car veilgate-test--prompts))
                           (concat "ti" mark "tle\nde" mark "sc\npr" mark
                                   "ompt: ")))))))))

(ert-deftest veilgate-escapes-passphrases ()
  "The passphrase goes out escaped, in data lines of at most 1000 bytes."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (passphrase (list ""
                                "abc"
                                "a%b\r\nc"
                                "%0A"
                                "tab\there ünï"
                                (make-string 1001 ?x)
                                (concat (make-string 333 ?%) "xx")
                                (concat "y" (make-string 333 ?\n))))
        (setq veilgate-test--answers (list passphrase))
        (let ((reply (veilgate-test--request client "GETPIN")))
          (should (string-suffix-p "\nOK\n" (concat "\n" reply)))
          (should (equal (veilgate-test--data reply)
                         (veilgate-test--bytes passphrase)))
          (dolist (line (butlast (split-string reply "\n") 2))
            (should (string-prefix-p "D " line))
            (should (<= (1+ (length line)) 1000))
            ;; No escape is split between two lines.
            (should-not (string-match-p "%.?\\'" line))))))
    (should (cl-every #'veilgate-test--wiped-p veilgate-test--returned))))

(ert-deftest veilgate-refuses-too-long-passphrase ()
  "An entry over 1001 escaped bytes is refused and asked again, not cut."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (long (list (make-string 1002 ?x)
                          (make-string 334 ?%)
                          (make-string 501 ?ä)))
        (setq veilgate-test--answers (list long "short")
              veilgate-test--prompts nil)
        (should (equal (veilgate-test--request client "GETPIN")
                       "D short\nOK\n"))
        (should (= 2 (length veilgate-test--prompts)))
        (should (string-search "Too long" (car veilgate-test--prompts))))
      (should (cl-every #'veilgate-test--wiped-p veilgate-test--returned)))))

(ert-deftest veilgate-asks-repeat-until-match ()
  "With a repeat label the entry is asked twice until both match."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (line '("SETPROMPT New:" "SETREPEAT Again:"
                      "SETREPEATERROR They differ"))
        (veilgate-test--request client line))
      (setq veilgate-test--answers '("one" "two" "three" "three"))
      (should (equal (veilgate-test--request client "GETPIN")
                     "D three\nOK\n"))
      (let ((prompts (reverse veilgate-test--prompts)))
        (should (equal (mapcar (lambda (p) (car (last (split-string p "\n"))))
                               prompts)
                       '("New: " "Again: " "New: " "Again: ")))
        (should-not (string-search "They differ" (nth 0 prompts)))
        (let* ((third (nth 2 prompts))
               (at (string-search "They differ" third)))
          (should at)
          (should (eq (get-text-property at 'face third) 'error))))
      (should (cl-every #'veilgate-test--wiped-p veilgate-test--returned)))))

(ert-deftest veilgate-passphrase-cancel ()
  "Quitting any of the entries cancels the dialog."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (dolist (row '((nil (quit))
                     ("Again:" (quit))
                     ("Again:" ("secret" quit))))
        (when (car row)
          (veilgate-test--request client (concat "SETREPEAT " (car row))))
        (setq veilgate-test--answers (cadr row))
        (should (equal (veilgate-test--request client "GETPIN")
                       "ERR 83886179 Operation cancelled\n")))
      (should (cl-every #'veilgate-test--wiped-p veilgate-test--returned)))))

(ert-deftest veilgate-confirmations ()
  "OK, not-OK and Cancel give their own answers, labels as sent."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          asked)
      (dolist (row '((nil ok "OK\n" ("OK" "Cancel" nil))
                     (nil cancel "ERR 83886179 Operation cancelled\n"
                          ("OK" "Cancel" nil))
                     (nil nil "ERR 83886179 Operation cancelled\n"
                          ("OK" "Cancel" nil))
                     (nil quit "ERR 83886179 Operation cancelled\n"
                          ("OK" "Cancel" nil))
                     (("SETOK _Yes" "SETCANCEL Stop" "SETNOTOK _No")
                      notok "ERR 83886194 Not confirmed\n" ("Yes" "Stop" "No"))
                     (("SETOK Do it" "SETNOTOK Don't")
                      ok "OK\n" ("Do it" "Cancel" "Don't"))))
        (dolist (line (car row))
          (should (equal (veilgate-test--request client line) "OK\n")))
        (let ((veilgate-confirm-style
               (lambda (_text &rest labels)
                 (setq asked labels)
                 (if (eq (nth 1 row) 'quit) (signal 'quit nil) (nth 1 row)))))
          (should (equal (list row (veilgate-test--request client "CONFIRM"))
                         (list row (nth 2 row)))))
        (should (equal asked (nth 3 row)))))))

(ert-deftest veilgate-confirmation-keys-are-distinct ()
  "Each answer gets its own key: the marked one when free, else another."
  (dolist (row '((((ok "OK") (notok "Not now") (cancel "Cancel"))
                  (?o ?n ?c))
                 (((ok "OK" ?o . 0) (notok "Nope" ?n . 0) (cancel "No" ?n . 0))
                  (?o ?n ?1))
                 (((ok "Go" ?g . 0) (cancel "Go away"))
                  (?g ?o))
                 (((ok "!!") (cancel "??"))
                  (?1 ?2))))
    (let ((choices (veilgate--choices (car row))))
      (should (equal (list (car row) (mapcar #'car choices))
                     (list (car row) (cadr row))))
      ;; The hint marks the key inside the label, or names it after it.
      (dolist (choice choices)
        (let* ((hint (nth 1 choice))
               (at (seq-find (lambda (i)
                               (memq 'veilgate-key
                                     (ensure-list
                                      (get-text-property i 'face hint))))
                             (number-sequence 0 (1- (length hint))))))
          (should at)
          (should (eq (downcase (aref hint at)) (car choice))))))))

(ert-deftest veilgate-lets-the-user-quit-while-asking ()
  "Dialogs run from a timer, yet \\[keyboard-quit] while asking must quit."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          seen)
      (setq veilgate-test--answers
            (list (lambda (_prompt) (push inhibit-quit seen) (copy-sequence "x"))))
      (veilgate-test--request client "GETPIN")
      (let ((veilgate-confirm-style
             (lambda (&rest _) (push inhibit-quit seen) 'ok)))
        (veilgate-test--request client "CONFIRM"))
      (should (equal seen '(nil nil))))))

(ert-deftest veilgate-clears-texts-after-each-dialog ()
  "Texts set for one dialog are not shown in the next one."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          asked)
      (dolist (line '("SETTITLE Old title" "SETDESC Old description"
                      "SETERROR Old error" "SETPROMPT Old:"
                      "SETREPEAT Old again:"))
        (veilgate-test--request client line))
      (setq veilgate-test--answers '("a" "a" "b"))
      (should (equal (veilgate-test--request client "GETPIN") "D a\nOK\n"))
      (should (equal (veilgate-test--request client "GETPIN") "D b\nOK\n"))
      (should-not (string-search "Old" (car veilgate-test--prompts)))
      (veilgate-test--request client "SETOK Old OK")
      (veilgate-test--request client "SETDESC Old question")
      (let ((veilgate-confirm-style
             (lambda (text &rest labels) (push (cons text labels) asked) 'ok)))
        (veilgate-test--request client "CONFIRM")
        (veilgate-test--request client "CONFIRM"))
      (should (equal (car asked) '("" "OK" "Cancel" nil)))
      (should (string-search "Old question" (car (nth 1 asked)))))))

(ert-deftest veilgate-queues-dialogs-of-two-connections ()
  "Two connections' dialogs are asked one after the other, in order."
  (veilgate-test-with-server
    (let ((a (veilgate-test--connect))
          (b (veilgate-test--connect))
          (depth 0) (deepest 0) order)
      (veilgate-test--request a "SETDESC from A")
      (veilgate-test--request b "SETDESC from B")
      (let ((answer
             (lambda (prompt)
               (setq depth (1+ depth) deepest (max deepest depth))
               (push (if (string-search "from A" prompt) 'a 'b) order)
               (when (eq (car order) 'a)
                 ;; While A is asked, B's request comes in and waits.
                 (process-send-string b "GETPIN\n")
                 (veilgate-test--wait "B's dialog to queue"
                                      (lambda () veilgate--queue))
                 (accept-process-output nil 0.05))
               (setq depth (1- depth))
               (copy-sequence (if (eq (car order) 'a) "pa" "pb")))))
        (setq veilgate-test--answers (list answer answer))
        (process-send-string a "GETPIN\n")
        (should (equal (veilgate-test--reply a) "D pa\nOK\n"))
        (should (equal (veilgate-test--reply b) "D pb\nOK\n"))
        (should (equal (reverse order) '(a b)))
        (should (= deepest 1))))))

(ert-deftest veilgate-withdraws-dialog-of-closed-connection ()
  "A prompt whose connection closes is withdrawn; the queue goes on."
  (veilgate-test-with-server
    (let ((a (veilgate-test--connect))
          (b (veilgate-test--connect))
          finished)
      (veilgate-test--request a "SETDESC from A")
      (setq veilgate-test--answers
            (list (lambda (_prompt)
                    (process-send-string b "GETPIN\n")
                    (veilgate-test--wait "B's dialog to queue"
                                         (lambda () veilgate--queue))
                    (delete-process a)
                    ;; The withdrawal throws out of this wait.
                    (ignore-errors
                      (veilgate-test--wait "a withdrawal" #'ignore))
                    (setq finished t)
                    (copy-sequence "too late"))
                  "pb"))
      (process-send-string a "GETPIN\n")
      (should (equal (veilgate-test--reply b) "D pb\nOK\n"))
      (should-not finished)
      (should-not veilgate-test--answers)
      (should (= 1 (length veilgate--connections)))
      (with-current-buffer (messages-buffer)
        (should (string-search "withdrawn" (buffer-string)))))))

(ert-deftest veilgate-withdraws-dialog-the-program-gave-up-on ()
  "A request during an open dialog withdraws it; no late answer is sent."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          finished)
      (setq veilgate-test--answers
            (list (lambda (_prompt)
                    (process-send-string client "NOP\n")
                    (ignore-errors
                      (veilgate-test--wait "a withdrawal" #'ignore))
                    (setq finished t)
                    (copy-sequence "too late"))
                  "fresh"))
      (process-send-string client "SETDESC stale\nGETPIN\n")
      (should (equal (veilgate-test--reply client) "OK\n"))
      (should (equal (veilgate-test--reply client) "OK\n"))
      (should-not finished)
      (should (equal (veilgate-test--request client "GETPIN") "D fresh\nOK\n"))
      (should-not (string-search "stale" (car veilgate-test--prompts)))
      (should (equal (process-get client 'received) "")))))

(ert-deftest veilgate-keeps-the-secret-out-of-emacs ()
  "The passphrase reaches no message, kill ring or history, and is wiped."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect))
          (secret "s3cr3t-Passphrase")
          (seen nil))
      (veilgate-test--request client "SETREPEAT Again:")
      ;; The first pair differs, so four entries are asked for.
      (setq veilgate-test--answers (list secret "wrong" secret secret))
      (should (equal (veilgate-test--request client "GETPIN")
                     (concat "D " secret "\nOK\n")))
      (should (= 4 (length veilgate-test--returned)))
      (should (cl-every #'veilgate-test--wiped-p veilgate-test--returned))
      (with-current-buffer (messages-buffer)
        (should-not (string-search secret (buffer-string))))
      (should-not (member secret kill-ring))
      (mapatoms
       (lambda (sym)
         (when (and (boundp sym)
                    (string-suffix-p "history" (symbol-name sym))
                    (consp (symbol-value sym))
                    (member secret (ignore-errors
                                     (seq-filter #'stringp
                                                 (symbol-value sym)))))
           (push sym seen))))
      (should-not seen))))

;;;; Dialogs that end otherwise

(ert-deftest veilgate-error-in-dialog-answers-and-goes-on ()
  "An error inside a dialog answers a general error; the queue goes on."
  (veilgate-test-with-server
    (let ((a (veilgate-test--connect))
          (b (veilgate-test--connect))
          (warned nil)
          (veilgate-confirm-style
           (lambda (text &rest _)
             (if (string-search "first" text)
                 (error "Confirm function broke")
               'ok))))
      (cl-letf (((symbol-function 'display-warning)
                 (lambda (_type text &rest _) (push text warned))))
        ;; Both arrive before either is asked.
        (process-send-string a "SETDESC first\nCONFIRM\n")
        (process-send-string b "SETDESC second\nCONFIRM\n")
        (should (equal (veilgate-test--reply a) "OK\n"))
        (should (equal (veilgate-test--reply b) "OK\n"))
        (should (equal (veilgate-test--reply a)
                       "ERR 83886337 General error\n"))
        (should (equal (veilgate-test--reply b) "OK\n")))
      (should (string-search "Confirm function broke" (car warned)))
      (should-not veilgate--queue)
      (should-not veilgate--question))))

(ert-deftest veilgate-no-frame-declines ()
  "Without a frame to ask on, the default answers at once with code 85."
  (veilgate-test-with-server
    (let ((client (veilgate-test--connect)))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (should (equal (veilgate-test--request client "GETPIN")
                       "ERR 83886165 No frame to ask on\n"))
        (should (equal (veilgate-test--request client "CONFIRM")
                       "ERR 83886165 No frame to ask on\n")))
      (should-not veilgate-test--prompts)
      ;; 83886165 is source 5, code 85.
      (should (= 83886165 (+ (ash 5 24) 85))))))

(ert-deftest veilgate-no-frame-waits-for-one ()
  "With `wait', a dialog waits for a frame, or until the program gives up."
  (veilgate-test-with-server
    (let ((veilgate-no-frame-action 'wait)
          (usable nil)
          (a (veilgate-test--connect))
          (b (veilgate-test--connect)))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p)
                 (lambda (frame) (and usable (framep frame)))))
        (setq veilgate-test--answers '("asked at last"))
        (process-send-string a "GETPIN\n")
        (process-send-string b "GETPIN\n")
        (veilgate-test--wait "both to queue"
                             (lambda () (= 2 (length veilgate--queue))))
        (accept-process-output nil 0.1)
        (should (equal (process-get a 'received) ""))
        ;; B gives up while it waits.
        (delete-process b)
        (veilgate-test--wait "B to leave the queue"
                             (lambda () (= 1 (length veilgate--queue))))
        ;; A frame appears.
        (setq usable t)
        (run-hooks 'server-after-make-frame-hook)
        (should (equal (veilgate-test--reply a) "D asked at last\nOK\n"))
        (should-not veilgate--queue)))))

(ert-deftest veilgate-status-shows-connections-and-queue ()
  "The status names the socket, the connections and the waiting dialogs."
  (veilgate-test-with-server
    (let ((veilgate-no-frame-action 'wait)
          (a (veilgate-test--connect))
          (_b (veilgate-test--connect)))
      (cl-letf (((symbol-function 'veilgate--frame-usable-p) #'ignore))
        (process-send-string a "SETTITLE Signing key\nGETPIN\n")
        (veilgate-test--wait "the dialog to wait"
                             (lambda () (= 1 (length veilgate--queue))))
        (veilgate-status)
        (with-current-buffer "*veilgate status*"
          (let ((text (buffer-string)))
            (should (string-search (veilgate-socket-file) text))
            (should (string-search "Open connections: 2" text))
            (should (string-search "Being asked: nothing" text))
            (should (string-search "Waiting: 1" text))
            (should (string-search "passphrase for \"Signing key\"" text))))))))

;;;; How a question ends

(defun veilgate-test--withdrawing (act)
  "Return an action for the `read-passwd' double that withdraws its question.
ACT is called with the client and withdraws the question; the
withdrawal must throw out of the wait that follows."
  (lambda (client)
    (funcall act client)
    (ignore-errors (veilgate-test--wait "a withdrawal" #'ignore))
    (error "The question was not withdrawn")))

(defun veilgate-test--withdrawals ()
  "Return how many withdrawals were said in *Messages*."
  (with-current-buffer (messages-buffer)
    (how-many "a dialog was withdrawn" (point-min) (point-max))))

(ert-deftest veilgate-every-end-goes-through-one-place ()
  "Every way a question ends goes through `veilgate--end-question', once.
A row is the way, the ends it makes (outcome and reason, in order),
the reply the first client gets after its texts, and what happens
while the question is asked.  After each row, every question it ended
is out of the queue and its connection, its texts, entry and noticed
frames are gone, nothing is asked, and *Messages* got one line for
each withdrawal."
  (veilgate-test-with-server
    (let* ((ends nil)
           (usable t)
           (veilgate-no-frame-action 'decline)
           (second nil)
           (record (lambda (question outcome)
                     (push (list question outcome
                                 (veilgate--question-ending question))
                           ends)))
           (cancel (lambda (line)
                     (veilgate-test--withdrawing
                      (lambda (client)
                        (process-send-string client (concat line "\n"))))))
           (rows
            `((answered ((answered nil)) "D x\nOK\n"
                        ,(lambda (_) (copy-sequence "x")))
              (cancelled ((answered nil)) "ERR 83886179 Operation cancelled\n"
                         ,(lambda (_) (signal 'quit nil)))
              (failed ((answered nil)) "ERR 83886337 General error\n"
                      ,(lambda (_) (error "The entry broke")))
              (no-frame ((answered nil)) "ERR 83886165 No frame to ask on\n"
                        no-frame)
              (ended ((withdrawn ended)) nil ,(funcall cancel "CANCEL ended"))
              (timed-out ((withdrawn timeout)) nil
                         ,(funcall cancel "CANCEL timeout"))
              (superseded ((withdrawn superseded)) "OK\n"
                          ,(funcall cancel "NOP"))
              (gone ((withdrawn gone)) nil
                    ,(veilgate-test--withdrawing #'delete-process))
              (stopped ((withdrawn stopped)) nil
                       ,(veilgate-test--withdrawing
                         (lambda (_) (veilgate-stop))))
              (mode-off ((withdrawn mode-off)) nil
                        ,(veilgate-test--withdrawing
                          (lambda (_) (veilgate-mode -1))))
              (queued-then-cancelled ((withdrawn timeout) (answered nil))
                                     "D x\nOK\n"
                                     ,(lambda (_)
                                        (process-send-string second "GETPIN\n")
                                        (veilgate-test--wait
                                         "the second question to queue"
                                         (lambda () veilgate--queue))
                                        (process-send-string
                                         second "CANCEL timeout\n")
                                        (veilgate-test--wait
                                         "the queued question to end"
                                         (lambda () ends))
                                        (copy-sequence "x")))
              (waiting-then-gone ((withdrawn gone)) nil waiting))))
      (advice-add 'veilgate--end-question :before record)
      (unwind-protect
          (pcase-dolist (`(,name ,want ,reply ,action) rows)
            (unless (process-live-p veilgate--server)
              (veilgate-start))
            (setq ends nil
                  usable (not (memq action '(no-frame waiting))))
            (let* ((client (veilgate-test--connect))
                   (veilgate-no-frame-action
                    (if (eq action 'waiting) 'wait 'decline))
                   (said (veilgate-test--withdrawals))
                   (asked nil))
              (setq second (veilgate-test--connect)
                    veilgate-test--answers
                    (list (lambda (_prompt)
                            (setq asked veilgate--question)
                            ;; As if another frame was told it waits.
                            (push (selected-frame)
                                  (veilgate--question-noticed asked))
                            (funcall action client))))
              (cl-letf (((symbol-function 'veilgate--frame-usable-p)
                         (lambda (frame) (and usable (frame-live-p frame)))))
                (should (equal (veilgate-test--request client "SETDESC texts")
                               "OK\n"))
                (process-send-string client "GETPIN\n")
                (when (eq action 'waiting)
                  (veilgate-test--wait
                   "the question to wait"
                   (lambda ()
                     (and veilgate--queue (not veilgate--question))))
                  (delete-process client))
                (when reply
                  (should (equal (list name (veilgate-test--reply client))
                                 (list name reply))))
                (veilgate-test--wait "the question to end"
                                     (lambda () (>= (length ends)
                                                    (length want)))))
              (should (equal (list name (mapcar #'cdr (reverse ends)))
                             (list name want)))
              (should (equal (list name veilgate--question veilgate--queue)
                             (list name nil nil)))
              (dolist (end ends)
                (let ((question (car end)))
                  (should (equal
                           (list name
                                 (veilgate--question-state question)
                                 (veilgate--question-texts question)
                                 (veilgate--question-entry question)
                                 (veilgate--question-noticed question)
                                 (veilgate--connection-question
                                  (veilgate--question-connection question)))
                           (list name 'ended nil nil nil nil)))))
              (when asked
                (should (memq asked (mapcar #'car ends))))
              (should (equal (list name (- (veilgate-test--withdrawals) said))
                             (list name (seq-count (lambda (end)
                                                     (eq (car end) 'withdrawn))
                                                   want))))
              (delete-process client)
              (delete-process second)))
        (advice-remove 'veilgate--end-question record)))))

(provide 'veilgate-tests)
;;; veilgate-tests.el ends here
