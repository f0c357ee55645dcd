; TONE.COM - a steady 440 Hz tone, for measuring what of the emulator's sound is heard.
;
;   TONE S|A
;
; S plays the tone on the PC speaker (a square wave from timer channel 2), A on the AdLib
; (a sine from one FM channel of the OPL2 at ports 388h and 389h, its modulator silent).
; The tone starts as soon as the program does and lasts 3 seconds by the BIOS timer (54
; ticks of 1/18.2 s); then the program silences it and ends.
;
; The pitches as the chips make them:
;   speaker: 1193182 Hz / 2712 = 439.96 Hz;
;   AdLib: F-number 580 in block 4, 580 * 49716 Hz / 2^16 = 439.98 Hz.
;
; Build: nasm -f bin -i tests/game/ -o TONE.COM tone.asm

        cpu     186
        org     100h

PIT_DIVISOR     equ 2712
OPL_FNUMBER     equ 580
OPL_BLOCK       equ 4
TONE_TICKS      equ 54

start:
        cld
        mov     si, 81h                 ; the command line in the program segment prefix
        call    skip_spaces
        and     al, 0DFh                ; upper case
        mov     [source], al
        cmp     al, 'S'
        je      .source
        cmp     al, 'A'
        jne     usage
.source:
        cmp     byte [source], 'S'
        jne     .adlib
        call    speaker_on
        call    wait_ticks
        call    speaker_off
        jmp     .done
.adlib: call    adlib_on
        call    wait_ticks
        call    adlib_off
.done:  mov     ax, 4C00h
        int     21h

; ---------------------------------------------------------------------------------------

speaker_on:
        mov     al, 0B6h                ; channel 2, low byte then high byte, square wave
        out     43h, al
        mov     ax, PIT_DIVISOR
        out     42h, al
        mov     al, ah
        out     42h, al
        in      al, 61h                 ; the gate of channel 2 and the speaker on
        or      al, 03h
        out     61h, al
        ret

speaker_off:
        in      al, 61h
        and     al, 0FCh
        out     61h, al
        ret

; One FM channel: the modulator at full attenuation, so the carrier is a plain sine held at
; its sustain level while the key is down.
adlib_on:
        mov     si, adlib_setup
.next:  lodsw
        cmp     ax, 0FFFFh
        je      .done
        call    adlib_write
        jmp     .next
.done:  ret

adlib_off:
        mov     ax, (((OPL_BLOCK << 2) | (OPL_FNUMBER >> 8)) << 8) | 0B0h   ; key up
        call    adlib_write
        ret

; al = register, ah = value. The chip needs a moment after each port write: six reads of
; the status port after the register, 35 after the value, as the AdLib's guide says.
adlib_write:
        push    cx
        push    dx
        mov     dx, 388h
        out     dx, al
        mov     cx, 6
.reg:   in      al, dx
        loop    .reg
        inc     dx
        mov     al, ah
        out     dx, al
        dec     dx
        mov     cx, 35
.val:   in      al, dx
        loop    .val
        pop     dx
        pop     cx
        ret

; ---------------------------------------------------------------------------------------

; Waits for TONE_TICKS ticks of the BIOS timer.
wait_ticks:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, [6Ch]               ; BIOS tick count
.poll:  mov     ax, [6Ch]
        sub     ax, bx
        cmp     ax, TONE_TICKS
        jb      .poll
        pop     ds
        ret

%include "dos_command_line.inc"

; ---------------------------------------------------------------------------------------

; Register, value pairs for channel 0 (modulator operator 0, carrier operator 3), ending
; with 0FFFFh.
adlib_setup:
        db 01h, 00h                     ; no waveform select: every operator a sine
        db 20h, 01h                     ; modulator: frequency multiple 1
        db 23h, 21h                     ; carrier: sustained, frequency multiple 1
        db 40h, 3Fh                     ; modulator: fully attenuated
        db 43h, 00h                     ; carrier: loudest
        db 60h, 0F0h                    ; modulator: fastest attack, no decay
        db 63h, 0F0h                    ; carrier: fastest attack, no decay
        db 80h, 0Fh                     ; modulator: full sustain, fastest release
        db 83h, 0Fh                     ; carrier: full sustain, fastest release
        db 0E0h, 00h                    ; sine
        db 0E3h, 00h                    ; sine
        db 0C0h, 00h                    ; frequency modulation, no feedback
        db 0A0h, OPL_FNUMBER & 0FFh
        db 0B0h, 20h | (OPL_BLOCK << 2) | (OPL_FNUMBER >> 8)   ; key down
        dw 0FFFFh

usage_text:
        db 'Usage: TONE S|A (S: PC speaker, A: AdLib)', 13, 10, '$'

source          db 0
