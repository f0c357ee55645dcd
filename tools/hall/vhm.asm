; VHM.COM - the Hall program, a small stand-in for the real Hall release 1.5.0-0fd5254.
;
; It draws the Hall screen, reads VHM.CFG from its own folder (key=value lines: PORT,
; CONNECT, PHONE, SPEED), dials PHONE (host:port) through the modem on COM<PORT> at
; SPEED, shows the modem's answer and the first line the game server sends, and keeps
; a record of all that in HALLRUN.LOG beside itself. Q leaves the Hall (exit code 7),
; R starts it again (exit code 6); VHMRUN.BAT turns those codes into its loop.
;
; Build (in this folder, for common.inc): nasm -f bin -o VHM.COM vhm.asm

        cpu     386
        org     100h

ATTR_VALUE      equ 1Eh         ; yellow on blue
ATTR_GOOD       equ 1Ah         ; light green on blue
ATTR_BAD        equ 1Ch         ; light red on blue

DIAL_TICKS      equ 364         ; 20 seconds of 18.2 ticks for the modem's answer
GREETING_TICKS  equ 182         ; 10 seconds for the server's first line
HANG_UP_TICKS   equ 5           ; about a quarter of a second

start:
        cld
        mov     byte [phone], 0
        call    find_home
        call    draw_screen
        mov     si, log_started
        call    log_line

        call    read_config
        jc      .no_config
        call    show_config
        call    dial
        jmp     .keys
.no_config:
        mov     dx, 0A03h
        mov     bl, ATTR_BAD
        mov     si, msg_no_config
        call    print_at
        mov     si, log_no_config
        call    log_line

.keys:  ; Wait for Q or R; every other key is ignored.
        xor     ah, ah
        int     16h
        or      al, 20h                 ; letters to lower case
        cmp     al, 'q'
        je      .leave
        cmp     al, 'r'
        jne     .keys
        mov     si, log_key_r
        call    log_line
        mov     al, 6
        jmp     .exit
.leave: mov     si, log_key_q
        call    log_line
        mov     al, 7
.exit:  push    ax
        call    hang_up
        pop     ax
        mov     ah, 4Ch
        int     21h

; ---------------------------------------------------------------------------------
; The program's own folder: the path in the environment block, up to its last "\".

find_home:
        push    ds
        mov     ds, [cs:2Ch]            ; environment segment from the PSP
        xor     si, si
.var:   lodsb                           ; skip the NAME=value strings
        or      al, al
        jnz     .var
        lodsb
        or      al, al
        jnz     .var
        add     si, 2                   ; the count of strings that follow
        mov     di, home
        mov     bx, di                  ; where a file name goes
        mov     cx, 100
.copy:  lodsb
        or      al, al
        jz      .done
        mov     [cs:di], al
        inc     di
        cmp     al, '\'
        je      .sep
        cmp     al, ':'
        jne     .next
.sep:   mov     bx, di
.next:  loop    .copy
.done:  pop     ds
        mov     [home_end], bx
        ret

; make_path: si = file name; gives dx = home folder + name, zero-terminated.
make_path:
        mov     di, [home_end]
.copy:  lodsb
        stosb
        or      al, al
        jnz     .copy
        mov     dx, home
        ret

; ---------------------------------------------------------------------------------
; The screen: 80 by 25 text in EGA colours, written straight into text memory.

draw_screen:
        call    draw_frame
        mov     dx, 001Ch
        mov     bl, ATTR_TITLE
        mov     si, msg_title
        call    print_at
        mov     dx, 0202h
        mov     bl, ATTR_BACK
        mov     si, msg_welcome
        call    print_at
        mov     dx, 1802h
        mov     bl, ATTR_KEYS
        mov     si, msg_keys
        call    print_at
        ret

%include "common.inc"

show_config:
        mov     dx, 0403h
        mov     bl, ATTR_LABEL
        mov     si, msg_server
        call    print_at
        mov     bl, ATTR_VALUE
        mov     si, phone
        call    print_at
        mov     dx, 0503h
        mov     bl, ATTR_LABEL
        mov     si, msg_line
        call    print_at
        mov     bl, ATTR_VALUE
        mov     si, connect
        call    print_at
        mov     bl, ATTR_LABEL
        mov     si, msg_on_com
        call    print_at
        mov     al, [port]
        add     al, '0'
        mov     [port_digit], al
        mov     bl, ATTR_VALUE
        mov     si, port_digit
        call    print_at
        mov     bl, ATTR_LABEL
        mov     si, msg_at
        call    print_at
        mov     bl, ATTR_VALUE
        mov     si, speed_text
        call    print_at
        ret

; ---------------------------------------------------------------------------------
; VHM.CFG: read whole (it is small), then take the four keys from its lines.
; Carry set when the file cannot be read.

read_config:
        mov     si, name_cfg
        call    make_path
        mov     ax, 3D00h
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, CFG_MAX - 1
        mov     dx, cfg
        int     21h
        pushf
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
        popf
        jc      .fail
        mov     si, cfg
        add     si, ax
        mov     byte [si], 0
        mov     si, cfg
.line:  cmp     byte [si], 0
        je      .parsed
        call    parse_line
        jmp     .line
.parsed:
        call    apply_numbers
        cmp     byte [phone], 1         ; carry when there is no number to dial
        ret
.fail:  stc
        ret

; parse_line: si = start of a line; gives si = start of the next one.
parse_line:
        call    skip_blanks
        mov     bx, keys
.key:   mov     di, [bx]                ; the key's name
        or      di, di
        jz      .skip
        push    si
.cmp:   mov     al, [di]
        or      al, al
        jz      .name_end
        mov     ah, [si]
        cmp     ah, 'a'
        jb      .upper
        cmp     ah, 'z'
        ja      .upper
        sub     ah, 20h
.upper: cmp     al, ah
        jne     .other
        inc     si
        inc     di
        jmp     .cmp
.name_end:
        call    skip_blanks
        cmp     byte [si], '='
        je      .value
.other: pop     si
        add     bx, 6
        jmp     .key
.value: add     sp, 2
        inc     si
        call    skip_blanks
        mov     di, [bx + 2]            ; where the value goes
        mov     cx, [bx + 4]            ; its room, less the terminating zero
        mov     dx, di                  ; end of the value without trailing blanks
.copy:  mov     al, [si]
        cmp     al, 0
        je      .ended
        cmp     al, 13
        je      .ended
        cmp     al, 10
        je      .ended
        inc     si
        jcxz    .copy                   ; too long: the rest is dropped
        mov     [di], al
        inc     di
        dec     cx
        cmp     al, ' '
        jbe     .copy
        mov     dx, di
        jmp     .copy
.ended: mov     di, dx
        mov     byte [di], 0
.skip:  lodsb                           ; on to the next line
        or      al, al
        jz      .last
        cmp     al, 10
        jne     .skip
        ret
.last:  dec     si
        ret

skip_blanks:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .done
.next:  inc     si
        jmp     skip_blanks
.done:  ret

; apply_numbers: PORT and SPEED as numbers; the divisor of the serial port's clock.
apply_numbers:
        mov     si, port_text
        call    parse_number
        cmp     eax, 1
        jb      .bad_port
        cmp     eax, 4
        jbe     .port
.bad_port:
        mov     eax, 1
.port:  mov     [port], al
        mov     si, speed_text
        call    parse_number
        cmp     eax, 50
        jb      .bad_speed
        cmp     eax, 115200
        jbe     .speed
.bad_speed:
        mov     eax, 19200
.speed: mov     ecx, eax
        mov     eax, 115200
        xor     edx, edx
        div     ecx
        mov     [divisor], ax
        ret

; parse_number: si = decimal digits; gives eax (0 when there are none).
parse_number:
        xor     eax, eax
        xor     ecx, ecx
.digit: mov     cl, [si]
        sub     cl, '0'
        cmp     cl, 9
        ja      .done
        imul    eax, eax, 10
        add     eax, ecx
        inc     si
        cmp     eax, 1000000
        jb      .digit
.done:  ret

; ---------------------------------------------------------------------------------
; The modem on the serial port, driven through the UART's registers.

open_port:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     bl, [port]
        dec     bl
        xor     bh, bh
        shl     bx, 1
        mov     dx, [es:400h + bx]      ; the BIOS's table of serial ports
        pop     es
        or      dx, dx
        jnz     .have
        mov     dx, [default_ports + bx]
.have:  mov     [uart], dx
        inc     dx                      ; interrupts off
        xor     al, al
        out     dx, al
        add     dx, 2                   ; line control: divisor latch open
        mov     al, 80h
        out     dx, al
        sub     dx, 3
        mov     ax, [divisor]
        out     dx, al
        inc     dx
        mov     al, ah
        out     dx, al
        add     dx, 2                   ; 8 data bits, no parity, 1 stop bit
        mov     al, 03h
        out     dx, al
        inc     dx                      ; modem control: DTR, RTS and OUT2
        mov     al, 0Bh
        out     dx, al
        ret

; Dropping DTR tells the modem to hang up, so the next start dials afresh.
hang_up:
        mov     dx, [uart]
        or      dx, dx
        jz      .done
        add     dx, 4
        xor     al, al
        out     dx, al
        mov     ax, HANG_UP_TICKS       ; the modem looks at DTR only now and then
        call    set_deadline
.hold:  call    past_deadline
        jnc     .hold
.done:  ret

; drain: drops whatever the modem still had to say (a NO CARRIER from the last call)
; so that the next line read is the answer to our own command.
drain:
        mov     ax, HANG_UP_TICKS
        call    set_deadline
.poll:  mov     dx, [uart]
        add     dx, 5
        in      al, dx
        test    al, 01h
        jz      .idle
        sub     dx, 5
        in      al, dx
        jmp     .poll
.idle:  call    past_deadline
        jnc     .poll
        ret

; send_text: si = zero-terminated text to the modem.
send_text:
        lodsb
        or      al, al
        jz      .done
        mov     ah, al
        mov     dx, [uart]
        add     dx, 5
.wait:  in      al, dx                  ; until the transmitter is free
        test    al, 20h
        jz      .wait
        sub     dx, 5
        mov     al, ah
        out     dx, al
        jmp     send_text
.done:  ret

; read_line: reads one non-empty line from the serial port into the buffer at di
; (at most LINE_MAX characters kept, others shown as "."), until [deadline].
; Carry set when time ran out before a line ended.
read_line:
        mov     bx, di
        xor     cx, cx
.poll:  mov     dx, [uart]
        add     dx, 5
        in      al, dx
        test    al, 01h
        jnz     .byte
        call    past_deadline
        jnc     .poll
        mov     byte [bx], 0
        or      cx, cx
        jz      .timeout
        clc                             ; a line cut short by silence still counts
        ret
.timeout:
        stc
        ret
.byte:  mov     dx, [uart]
        in      al, dx
        cmp     al, 13
        je      .end
        cmp     al, 10
        je      .end
        cmp     cx, LINE_MAX
        jae     .poll
        cmp     al, ' '
        jb      .dot
        cmp     al, 7Eh
        jbe     .keep
.dot:   mov     al, '.'
.keep:  mov     [bx], al
        inc     bx
        inc     cx
        jmp     .poll
.end:   or      cx, cx
        jz      .poll                   ; an empty line: keep reading
        mov     byte [bx], 0
        clc
        ret

; set_deadline: ax = ticks from now.
set_deadline:
        push    es
        push    ax
        xor     ax, ax
        mov     es, ax
        pop     ax
        add     ax, [es:46Ch]
        mov     [deadline], ax
        pop     es
        ret

; past_deadline: carry set once the BIOS tick count has passed [deadline].
past_deadline:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:46Ch]
        pop     es
        sub     ax, [deadline]
        cmp     ax, 8000h               ; the difference as a signed number: >= 0 means past
        ret

dial:
        mov     si, log_dial
        mov     di, record
        call    copy_text
        mov     si, phone
        call    copy_text
        mov     byte [di], 0
        mov     si, record
        call    log_line

        call    open_port
        call    drain
        mov     dx, 0703h
        mov     bl, ATTR_LABEL
        mov     si, msg_dialling
        call    print_at
        mov     si, at_dial
        call    send_text
        mov     si, phone
        call    send_text
        mov     si, at_end
        call    send_text

        mov     ax, DIAL_TICKS
        call    set_deadline
.answer:
        mov     di, answer
        call    read_line
        jc      .no_answer
        cmp     word [answer], 'AT'     ; the modem's echo of our command
        je      .answer
        mov     dx, 0803h
        mov     bl, ATTR_LABEL
        mov     si, msg_modem
        call    print_at
        mov     bl, ATTR_BAD
        cmp     dword [answer], 'CONN'
        jne     .shown
        mov     bl, ATTR_GOOD
.shown: mov     si, answer
        call    print_at
        mov     si, log_modem
        mov     di, record
        call    copy_text
        mov     si, answer
        call    copy_text
        mov     byte [di], 0
        mov     si, record
        call    log_line
        cmp     dword [answer], 'CONN'
        jne     .done

        mov     ax, GREETING_TICKS
        call    set_deadline
        mov     di, greeting
        call    read_line
        jc      .silent
        mov     dx, 0A03h
        mov     bl, ATTR_LABEL
        mov     si, msg_says
        call    print_at
        mov     bl, ATTR_VALUE
        mov     si, greeting
        call    print_at
        mov     si, log_server
        mov     di, record
        call    copy_text
        mov     si, greeting
        call    copy_text
        mov     byte [di], 0
        mov     si, record
        call    log_line
        jmp     .done
.silent:
        mov     dx, 0A03h
        mov     bl, ATTR_BAD
        mov     si, msg_silent
        call    print_at
        mov     si, log_silent
        call    log_line
        jmp     .done
.no_answer:
        mov     dx, 0803h
        mov     bl, ATTR_BAD
        mov     si, msg_no_modem
        call    print_at
        mov     si, log_no_modem
        call    log_line
.done:  ret

; copy_text: copies the zero-terminated text at si to di, leaving di on its end.
copy_text:
        lodsb
        or      al, al
        jz      .done
        stosb
        jmp     copy_text
.done:  ret

; ---------------------------------------------------------------------------------
; HALLRUN.LOG: log_line appends the zero-terminated text at si and a CR LF.

log_line:
        push    si
        mov     si, name_log
        call    make_path
        mov     ax, 3D01h               ; open for writing
        int     21h
        jnc     .open
        mov     ah, 3Ch                 ; or create it
        xor     cx, cx
        int     21h
        jc      .fail
.open:  mov     bx, ax
        mov     ax, 4202h               ; to the end
        xor     cx, cx
        xor     dx, dx
        int     21h
        pop     si
        mov     dx, si
        xor     cx, cx
.len:   lodsb
        or      al, al
        jz      .write
        inc     cx
        jmp     .len
.write: mov     ah, 40h
        int     21h
        mov     ah, 40h
        mov     cx, 2
        mov     dx, crlf
        int     21h
        mov     ah, 3Eh
        int     21h
        ret
.fail:  pop     si
        ret

; ---------------------------------------------------------------------------------

msg_title       db 'VARDENHOLM HALL 1.5.0', 0
msg_welcome     db 'Welcome, traveller. The Hall opens its doors to the game server.', 0
msg_keys        db 'Q leave the Hall    R start the Hall again', 0
msg_server      db 'Game server: ', 0
msg_line        db 'Line: ', 0
msg_on_com      db ' on COM', 0
msg_at          db ' at ', 0
msg_dialling    db 'Dialling...', 0
msg_modem       db 'Modem: ', 0
msg_says        db 'Server: ', 0
msg_silent      db 'The server said nothing.', 0
msg_no_modem    db 'The modem did not answer.', 0
msg_no_config   db 'VHM.CFG is missing or names no PHONE: the launcher writes it.', 0

log_started     db 'HALL 1.5.0-0fd5254 STARTED', 0
log_no_config   db 'NO PHONE IN VHM.CFG', 0
log_dial        db 'DIAL ', 0
log_modem       db 'MODEM ', 0
log_server      db 'SERVER ', 0
log_silent      db 'SERVER SILENT', 0
log_no_modem    db 'MODEM NO ANSWER', 0
log_key_q       db 'KEY Q', 0
log_key_r       db 'KEY R', 0

name_cfg        db 'VHM.CFG', 0
name_log        db 'HALLRUN.LOG', 0
at_dial         db 'ATDT', 0
at_end          db 13, 0
crlf            db 13, 10

default_ports   dw 3F8h, 2F8h, 3E8h, 2E8h

; The keys of VHM.CFG: name, where the value goes, its room.
keys            dw key_port, port_text, 7
                dw key_connect, connect, 23
                dw key_phone, phone, 63
                dw key_speed, speed_text, 7
                dw 0
key_port        db 'PORT', 0
key_connect     db 'CONNECT', 0
key_phone       db 'PHONE', 0
key_speed       db 'SPEED', 0

; Values as they stand when VHM.CFG leaves a key out.
port_text       db '1', 0, 0, 0, 0, 0, 0, 0
speed_text      db '19200', 0, 0, 0
connect         db 'INTERNET', 0
                times 24 - ($ - connect) db 0
port            db 1
port_digit      db '1', 0
divisor         dw 6
uart            dw 0

CFG_MAX         equ 1024
LINE_MAX        equ 70

section .bss
phone           resb 64
deadline        resw 1
home_end        resw 1
home            resb 128
answer          resb LINE_MAX + 1
greeting        resb LINE_MAX + 1
record          resb 160
cfg             resb CFG_MAX
