;;; veilgate-busy.el --- Veilgate questions while other Lisp waits -*- lexical-binding: t; no-native-compile: t -*-

;; Copyright (C) 2026 The veilgate-emacs developers

;; Author: The veilgate-emacs developers
;; Maintainer: The veilgate-emacs developers
;; Version: 1.1.1
;; Package-Requires: ((emacs "28.1"))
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
;; Timers still run during such a wait.  While veilgate listens, a
;; timer here reads the processes without waiting, every
;; `veilgate-busy-interval' seconds: a question comes through and is
;; asked during the wait.  Newer versions of the remote-files package
;; hold every timer back while they wait; there the look is made
;; between two of their reads instead.
;;
;; When Emacs is blocked outright (`shell-command', a synchronous
;; check-in) no Lisp runs at all; the program then gives up after its
;; greeting wait.  Emacs accepts those connections later, finds them
;; closed, and says so once in the echo area, with the setting that
;; would have asked on a terminal instead.
;;
;; veilgate.el loads this file, when it is found, as it starts
;; listening; there is nothing to set up.

;;; Code:

(require 'veilgate)

(defcustom veilgate-busy-interval 0.2
  "Seconds between looks at the socket while other Lisp waits.
A question that comes while Lisp waits for its own process is shown
within this time.  nil turns the looks off."
  :type '(choice (number :tag "Seconds") (const :tag "Off" nil))
  :group 'veilgate
  :package-version '(veilgate . "1.1.1"))

(defvar veilgate-busy--timer nil
  "The timer that looks at the socket, or nil.")

(defvar veilgate-busy--missed 0
  "Questions found given up on since the user was last told.")

(defun veilgate-busy-start ()
  "Start looking at the socket and the connections from a timer."
  (veilgate-busy-stop)
  (when veilgate-busy-interval
    (setq veilgate-busy--timer
          (run-at-time veilgate-busy-interval veilgate-busy-interval
                       #'veilgate-busy--look))))

(defun veilgate-busy-stop ()
  "Stop the timer of `veilgate-busy-start'."
  (when (timerp veilgate-busy--timer)
    (cancel-timer veilgate-busy--timer))
  (setq veilgate-busy--timer nil))

(defvar veilgate-busy--last-look 0.0
  "When the socket was last looked at, as a float time.")

(defconst veilgate-busy--question-wait 0.05
  "Seconds a look waits for a question after answering its texts.")

(defvar veilgate-busy--heard nil
  "The connection that the last read brought requests from, or nil.")

(defun veilgate-busy--look ()
  "Accept waiting connections and read what they sent.
The listening socket cannot be waited on by itself (a wait on a
process that is not running ends at once), so this reads every
process without waiting: during a wait with JUST-THIS-ONE, output of
other processes is read too, as a timer that calls `sit-for' would.
The program sends a dialog's texts, waits for their answers, then
sends the question: when the read answered texts on a connection
that has no question yet, the question is awaited on it briefly,
rather than one interval later."
  (when (process-live-p veilgate--server)
    (setq veilgate-busy--heard nil
          veilgate-busy--last-look (float-time))
    (accept-process-output nil 0)
    (let ((proc veilgate-busy--heard))
      (when (and proc (process-live-p proc)
                 (not (veilgate--open-question proc)))
        (accept-process-output proc veilgate-busy--question-wait nil t)))))

(defun veilgate-busy--during-remote-wait (&rest _)
  "Look at the socket now and then while the remote-files package waits.
Its newer versions suspend every timer while they read their own
process, in a loop of reads that do not wait: the timer of
`veilgate-busy-start' does not run then.  Between two of those
reads, as often as that timer would, this looks instead, with the
other timers still held back; what the look itself scheduled (the
question) runs at once, as from a timer."
  (when (and veilgate-busy-interval
             (process-live-p veilgate--server)
             (>= (- (float-time) veilgate-busy--last-look)
                 veilgate-busy-interval))
    (dolist (timer (let (timer-list timer-idle-list)
                     (veilgate-busy--look)
                     timer-list))
      (timer-event-handler timer))))

(defun veilgate-busy--note-input (proc _bytes)
  "Note PROC as the connection that requests just came from."
  (setq veilgate-busy--heard proc))

(defun veilgate-busy-accepted (proc)
  "Watch PROC, a connection just greeted, or note it closed already.
The program closes a connection that Emacs did not greet in time:
Emacs was busy and the question was not asked.  The user is told
once, when Emacs is free again."
  (if (process-live-p proc)
      (add-function :after (process-filter proc) #'veilgate-busy--note-input)
    (when (= veilgate-busy--missed 0)
      (run-at-time 0 nil #'veilgate-busy--tell))
    (setq veilgate-busy--missed (1+ veilgate-busy--missed))))

(defun veilgate-busy--tell ()
  "Say in the echo area how many questions could not be asked.
The connections that waited during the same block are accepted
first, one in each read, until a read brings no more given up on:
all of them are told in one message."
  (let ((seen -1))
    (while (and (/= seen veilgate-busy--missed)
                (process-live-p veilgate--server))
      (setq seen veilgate-busy--missed)
      (accept-process-output nil 0)))
  (let ((count veilgate-busy--missed))
    (setq veilgate-busy--missed 0)
    (message "%s"
             (concat
              (if (= count 1)
                  "veilgate: a question from veilgate-emacs came while \
Emacs was busy and could not be asked"
                (format "veilgate: %d questions from veilgate-emacs came \
while Emacs was busy and could not be asked" count))
              "; \"fallback terminal\" in veilgate-emacs's \
configuration file asks on a terminal instead"))))

(add-hook 'veilgate-listen-hook #'veilgate-busy-start)
(add-hook 'veilgate-shutdown-hook #'veilgate-busy-stop)
(add-hook 'veilgate-accept-functions #'veilgate-busy-accepted)
(with-eval-after-load 'tramp
  (advice-add 'tramp-accept-process-output :after
              #'veilgate-busy--during-remote-wait))

(provide 'veilgate-busy)

;;; veilgate-busy.el ends here
