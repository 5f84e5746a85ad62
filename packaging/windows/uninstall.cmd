@echo off
rem SPDX-License-Identifier: LGPL-2.1-or-later
rem Uninstalls the Norvane VP6 codec for 32- and 64-bit programs (codec\setup.cmd
rem says what it does). Asks for administrator rights; may be run again.
call "%~dp0codec\setup.cmd" uninstall %*
