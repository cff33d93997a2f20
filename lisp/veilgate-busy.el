;;; veilgate-busy.el --- Veilgate questions while other Lisp waits -*- lexical-binding: t; no-native-compile: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers

;; Author: The veilgate-emacs developers
;; Maintainer: The veilgate-emacs developers
;; Keywords: comm, processes
;; URL: https://veilgate-emacs.org/
;; SPDX-License-Identifier: GPL-2.0-or-later

;; This file is not part of GNU Emacs.

;; This program is free software; you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation; either version 2 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; The part of veilgate that deals with an Emacs that is busy.
;;
;; Lisp that waits for its own process with `accept-process-output'
;; and JUST-THIS-ONE (the remote-files package waits for ssh that way,
;; and ssh may be the one that needs a passphrase) makes Emacs read
;; that process alone: the listening socket is not looked at, so the
;; program's connection is not even accepted until the wait ends.
;;
;; While a command runs (from `pre-command-hook' to `post-command-hook')
;; a timer here looks at veilgate's own socket every
;; `veilgate-busy-interval' seconds; timers still run during such a
;; wait.  A look accepts the connections waiting on the listening
;; socket, reads what veilgate's connections sent, and lets the
;; question be asked.  It reads nothing else: the output of other
;; processes stays for the Lisp that waits for it, and their filters
;; do not run inside that Lisp's wait.  Emacs cannot wait on a
;; listening socket alone, so the connections are accepted by a
;; short-lived thread, which reads only what no other thread holds:
;; every other process is held by the main thread, which made it, as
;; `process-thread' says.  While a process belongs to no thread or to
;; another one, no connection is accepted that way.
;;
;; Newer versions of the remote-files package suspend every timer
;; while they read their own process, in a loop of reads that do not
;; wait; there the look is made between two of those reads, where the
;; timers are back, and a question it brought is asked there.
;;
;; While Emacs waits for input nothing here runs: the timer is not
;; armed, so that an idle Emacs wakes up no more often than without
;; veilgate.
;;
;; When Emacs is blocked outright (`shell-command', a synchronous
;; check-in) no Lisp runs at all; the program then gives up after its
;; greeting wait.  Emacs accepts those connections later, finds them
;; closed, and says so once in the echo area, with the setting that
;; would have asked on a terminal instead.
;;
;; veilgate.el loads this file, when it is found, as it starts
;; listening; `veilgate-mode' puts in and takes out what it needs.

;;; Code:

(require 'veilgate)

(defcustom veilgate-busy-interval 0.2
  "Seconds between looks at the socket while a command runs.
A question that comes while Lisp waits for its own process is shown
within this time.  nil turns the looks off."
  :type '(choice (number :tag "Seconds") (const :tag "Off" nil))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))

(defconst veilgate-busy--read-budget 0.008
  "Seconds a look may spend waiting for requests on the connections.")

(defconst veilgate-busy--reply-wait 0.002
  "Seconds a look waits for the next request after answering one.
The program sends a dialog's texts one by one, each after the answer
to the one before, then the question.")

(defconst veilgate-busy--tell-pause 0.1
  "Seconds without another given-up question before the user is told.")

(defvar veilgate-busy--timer nil
  "The socket-watching timer, armed while a command runs, or nil.")

(defvar veilgate-busy--served nil
  "Non-nil when a wait that is looked in ran since the timer last fired.")

(defvar veilgate-busy--last-look 0.0
  "When the socket was last looked at, as a float time.")

(defvar veilgate-busy--missed 0
  "Questions found given up on since the user was last told.")

(defvar veilgate-busy--last-miss 0.0
  "When the last given-up question was found, as a float time.")

(defvar veilgate-busy--tell-timer nil
  "The timer that tells the user about given-up questions, or nil.")

;;; Putting in and taking out

(defun veilgate-busy-start ()
  "Look at the socket while commands run, from now on."
  (veilgate-busy-stop)
  (add-hook 'pre-command-hook #'veilgate-busy--arm)
  (add-hook 'post-command-hook #'veilgate-busy--disarm)
  (advice-add 'tramp-accept-process-output :after
              #'veilgate-busy--during-remote-wait))

(defun veilgate-busy-stop ()
  "Take out what `veilgate-busy-start' put in."
  (remove-hook 'pre-command-hook #'veilgate-busy--arm)
  (remove-hook 'post-command-hook #'veilgate-busy--disarm)
  (advice-remove 'tramp-accept-process-output
                 #'veilgate-busy--during-remote-wait)
  (veilgate-busy--disarm)
  (when (timerp veilgate-busy--tell-timer)
    (cancel-timer veilgate-busy--tell-timer))
  (setq veilgate-busy--tell-timer nil
        veilgate-busy--missed 0))

(defun veilgate-busy-unload-function ()
  "Take out everything this file put in, before it is unloaded."
  (veilgate-busy-stop)
  (remove-hook 'veilgate-listen-hook #'veilgate-busy-start)
  (remove-hook 'veilgate-shutdown-hook #'veilgate-busy-stop)
  (remove-hook 'veilgate-accept-functions #'veilgate-busy-accepted)
  ;; The rest of the unloading is the usual one.
  nil)

;;; The timer

(defun veilgate-busy--arm ()
  "Start the socket-watching timer, unless it is running.
There is one timer, made the first time: a timer started where the
timer lists are held back and lost with them is the same one that
`veilgate-busy--disarm' stops."
  (when (and veilgate-busy-interval
             (process-live-p veilgate--server)
             (not (memq veilgate-busy--timer timer-list)))
    (unless (timerp veilgate-busy--timer)
      (setq veilgate-busy--timer (timer-create))
      (timer-set-function veilgate-busy--timer #'veilgate-busy--tick))
    (timer-set-time veilgate-busy--timer
                    (timer-relative-time nil veilgate-busy-interval)
                    veilgate-busy-interval)
    (timer-activate veilgate-busy--timer)))

(defun veilgate-busy--disarm ()
  "Stop the socket-watching timer."
  (when (timerp veilgate-busy--timer)
    (cancel-timer veilgate-busy--timer)))

(defun veilgate-busy--tick ()
  "Look at the socket, or stop looking once Emacs waits for input.
A command that reads from the minibuffer waits for input with the
timer still armed; the timer stops then, and the next command starts
it again.  A wait of the remote-files package that ran since the last
tick keeps it going, even outside a command."
  (if (or (not veilgate-busy-interval)
          (not (process-live-p veilgate--server))
          (and (current-idle-time) (not veilgate-busy--served)))
      (veilgate-busy--disarm)
    (setq veilgate-busy--served nil)
    (veilgate-busy--look)))

;;; The look

(defun veilgate-busy--look ()
  "Accept waiting connections and read what veilgate's connections sent.
Only veilgate's own listening socket and connections are read; the
look waits at most a few milliseconds."
  (when (process-live-p veilgate--server)
    (setq veilgate-busy--last-look (float-time))
    (with-local-quit
      (veilgate-busy--accept-waiting)
      (let ((deadline (+ (float-time) veilgate-busy--read-budget)))
        (dolist (proc veilgate--connections)
          (veilgate-busy--read proc deadline))))))

(defun veilgate-busy--accept-waiting ()
  "Accept the connections that wait on the listening socket, and no more.
A wait of this thread that includes the listening socket includes
every process, so a thread of its own accepts them: a thread reads
only processes that no other thread holds.  Every other process is
held by the main thread first, which `process-thread' says holds it
already; that changes nothing the main thread reads.  When another
process belongs to no thread or to another one, nothing is accepted:
the thread would read it.  The thread runs no timer; the ones the
connections' greeting scheduled are put in the timer lists after it."
  (when (and (fboundp 'make-thread) (veilgate-busy--hold-others))
    (let* (scheduled
           scheduled-idle
           (thread (make-thread (lambda ()
                                  (let (timer-list timer-idle-list)
                                    (condition-case nil
                                        (accept-process-output nil 0)
                                      (error nil))
                                    (setq scheduled timer-list
                                          scheduled-idle timer-idle-list)))
                                "veilgate-busy")))
      (thread-join thread)
      ;; A process that a sentinel or filter started while the thread ran
      ;; belongs to it: give it to the main thread, which reads it later.
      (dolist (proc (process-list))
        (when (eq (process-thread proc) thread)
          (set-process-thread proc main-thread)))
      (dolist (timer scheduled)
        (timer-activate timer))
      (dolist (timer scheduled-idle)
        (timer-activate-when-idle timer t)))))

(defun veilgate-busy--hold-others ()
  "Lock other live processes to the main thread; nil if one is not its.
A process that the main thread made belongs to it, as `process-thread'
says, but other threads read it until it is held outright.  veilgate's
processes, its listeners (the main one and those for remote hosts) and
their connections, are the ones that read with `veilgate--filter'."
  (catch 'not-main
    (dolist (proc (process-list) t)
      (when (and (process-live-p proc)
                 (not (eq (process-filter proc) #'veilgate--filter)))
        (unless (eq (process-thread proc) main-thread)
          (throw 'not-main nil))
        (set-process-thread proc main-thread)))))

(defun veilgate-busy--read (proc deadline)
  "Read the requests PROC sent, and those that follow while it has no question.
The waits name PROC alone and run no timer; they stop at DEADLINE, a
float time, or once a read brings nothing."
  (when (process-live-p proc)
    (accept-process-output proc 0 nil 1)
    (while (and (process-live-p proc)
                (not (veilgate--open-question proc))
                (< (float-time) deadline)
                (accept-process-output proc veilgate-busy--reply-wait nil 1)))))

(defun veilgate-busy--during-remote-wait (&rest _)
  "Look at the socket now and then while the remote-files package waits.
Its newer versions suspend every timer while they read their own
process, in a loop of reads that do not wait: the timer of
`veilgate-busy--arm' does not run then.  Between two of those reads,
where the timers are back, this looks instead, as often as that timer
would, and asks the question the look brought: the package waits
until it is answered."
  (setq veilgate-busy--served t)
  (veilgate-busy--arm)
  (when (and veilgate-busy-interval
             (process-live-p veilgate--server)
             (>= (- (float-time) veilgate-busy--last-look)
                 veilgate-busy-interval))
    (veilgate-busy--look)
    (when (and veilgate--queue (not veilgate--question)
               (memq veilgate--timer timer-list))
      (with-local-quit
        (timer-event-handler veilgate--timer)))))

;;; Questions given up on while Emacs was blocked

(defun veilgate-busy-accepted (proc)
  "Note PROC closed already, when it is: its question was given up on.
The program closes a connection that Emacs did not greet in time:
Emacs was busy and the question was not asked.  The user is told
once, when Emacs is free again.  A live PROC is held by the main
thread, whichever thread accepted it, so that a look's thread never
reads it."
  (if (process-live-p proc)
      (when (fboundp 'make-thread)
        (set-process-thread proc main-thread))
    (setq veilgate-busy--missed (1+ veilgate-busy--missed)
          veilgate-busy--last-miss (float-time))
    ;; A telling timer started where the timer lists were held back may
    ;; be gone with them: another one is started then.  Whichever runs
    ;; last finds nothing left to tell.
    (unless (memq veilgate-busy--tell-timer timer-list)
      (setq veilgate-busy--tell-timer
            (run-at-time veilgate-busy--tell-pause nil
                         #'veilgate-busy--tell)))))

(defun veilgate-busy--config-file ()
  "Return the name of the program's configuration file.
That is the file it reads when no other is named."
  (let ((config-home (getenv "XDG_CONFIG_HOME")))
    (expand-file-name "veilgate-emacs/config"
                      (if (and config-home (string-prefix-p "/" config-home))
                          config-home
                        (expand-file-name ".config" (getenv "HOME"))))))

(defun veilgate-busy--fallback-set-p ()
  "Return non-nil when the program's configuration asks on a terminal.
That is when the last \"fallback\" line of its file says \"terminal\"."
  (let ((file (veilgate-busy--config-file)) (value nil))
    (when (file-readable-p file)
      (with-temp-buffer
        (insert-file-contents file)
        (goto-char (point-min))
        (while (re-search-forward
                "^[ \t]*fallback[ \t]+\\([^ \t\n#]+\\)" nil t)
          (setq value (match-string 1)))))
    (equal value "terminal")))

(defun veilgate-busy--tell ()
  "Say in the echo area how many questions could not be asked.
The connections that waited during the same block are accepted one
after the other as Emacs comes free: all of them are told in one
message, once they stop coming."
  (let ((quiet (- (float-time) veilgate-busy--last-miss)))
    (if (< quiet veilgate-busy--tell-pause)
        (setq veilgate-busy--tell-timer
              (run-at-time (- veilgate-busy--tell-pause quiet) nil
                           #'veilgate-busy--tell))
      (let ((count veilgate-busy--missed))
        (setq veilgate-busy--missed 0
              veilgate-busy--tell-timer nil)
        (when (> count 0)
          (message "%s"
                   (concat
                    (if (= count 1)
                        "veilgate: a question from veilgate-emacs came while \
Emacs was busy and could not be asked"
                      (format "veilgate: %d questions from veilgate-emacs came \
while Emacs was busy and could not be asked" count))
                    ;; Advice only where it would help: not for a
                    ;; fallback that is already set.
                    (if (veilgate-busy--fallback-set-p)
                        ""
                      "; \"fallback terminal\" in veilgate-emacs's \
configuration file asks on a terminal instead"))))))))

;; veilgate's own hooks; `veilgate-busy-unload-function' takes them out.
(add-hook 'veilgate-listen-hook #'veilgate-busy-start)
(add-hook 'veilgate-shutdown-hook #'veilgate-busy-stop)
(add-hook 'veilgate-accept-functions #'veilgate-busy-accepted)

(provide 'veilgate-busy)

;;; veilgate-busy.el ends here
