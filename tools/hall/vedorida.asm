; VEDORIDA.COM - the Hall's setup program, a small stand-in for the real Hall release.
;
; It shows the setup screen (account name, saved password, picture) and closes on Esc.
;
; Build (in this folder, for common.inc): nasm -f bin -o VEDORIDA.COM vedorida.asm

        cpu     8086
        org     100h

ATTR_FIELD      equ 0Fh         ; bright white on black

start:
        cld
        call    draw_frame

        mov     si, texts
.text:  lodsw                           ; row and column, or 0 at the end
        or      ax, ax
        jz      .keys
        mov     dx, ax
        lodsb                           ; attribute
        mov     bl, al
        call    print_at
        jmp     .text

.keys:  xor     ah, ah                  ; wait for Esc; other keys do nothing here
        int     16h
        cmp     al, 27
        jne     .keys
        mov     ax, 0003h               ; leave a clean screen behind
        int     10h
        mov     ax, 4C00h
        int     21h

%include "common.inc"

; Each text: column, row (one word, row high), attribute, the text.
texts:  db 1Ah, 0, ATTR_TITLE, 'VEDORIDA - VARDENHOLM SETUP', 0
        db 04h, 3, ATTR_BACK, 'The Hall keeps these settings for your account.', 0
        db 04h, 6, ATTR_LABEL, 'Account name  ', 0
        db 12h, 6, ATTR_FIELD, '                    ', 0
        db 04h, 8, ATTR_LABEL, 'Password      ', 0
        db 12h, 8, ATTR_FIELD, '                    ', 0
        db 04h, 10, ATTR_LABEL, 'Picture       ', 0
        db 12h, 10, ATTR_FIELD, ' EGA 16 colours     ', 0
        db 02h, 24, ATTR_KEYS, 'Esc closes the setup', 0
        dw 0
