; TESTPIC.COM - a test picture for measuring how the emulator scales the game's screen.
;
;   TESTPIC [/Wseconds] MODE...
;
; MODE is 0D (320x200, 16 colours), 0E (640x200, 16 colours), 10 (640x350, 16 colours) or
; T (03 also: the 80x25 text screen, 640x350 with an 8x14 font on an EGA). Each mode in
; turn is set and drawn, then shown until a key is pressed or, with /W, until that many
; seconds have passed; after the last one the program ends.
;
; The picture is made of blocks of 8 pixels by one eighth of the screen's height in
; 200-line modes (8 rows) or one character cell in 350-line ones (14 rows), 25 block rows
; in all. The text screen redefines some characters so that it draws exactly the picture
; of mode 10. What it shows:
;   - a one-pixel frame at the edges of the screen, in a colour that names the mode
;     (0D light magenta, 0E yellow, 10 light cyan, text light green: none white, so
;     that DOSBox's own white-framed welcome text is not taken for it), black elsewhere;
;   - colour bars of the colours 1 to 15;
;   - a checkerboard of single pixels, alternating lit and dark rows, alternating lit and
;     dark columns and a solid white area;
;   - a grid of one-pixel lines, an isolated vertical and an isolated horizontal line and
;     a solid light red area.
; The places are in the layout table below; a test that measures the picture uses the
; same numbers.
;
; Build: nasm -f bin -i tests/game/ -o TESTPIC.COM testpic.asm

        cpu     186
        org     100h

BLOCK_ROWS      equ 25
MAX_MODES       equ 8
FIRST_GLYPH     equ 80h             ; the text screen draws pattern p as character 80h + p

; Patterns: the byte of a block's first row, of its other even rows, its odd rows and its
; last row (a set bit is a lit pixel, the leftmost pixel in bit 7).
P_SOLID         equ 0
P_CHECK         equ 1
P_ROWS          equ 2
P_COLS          equ 3
P_GRID          equ 4
P_VLINE         equ 5
P_HLINE         equ 6
P_TOP           equ 7
P_BOTTOM        equ 8
P_LEFT          equ 9
P_RIGHT         equ 10
P_TOP_LEFT      equ 11
P_TOP_RIGHT     equ 12
P_BOTTOM_LEFT   equ 13
P_BOTTOM_RIGHT  equ 14
PATTERNS        equ 15

start:
        cld
        call    parse_command_line
        mov     si, modes
.next:  mov     bl, [si]
        cmp     bl, 0FFh
        je      .done
        push    si
        call    show_mode
        call    wait_key_or_time
        pop     si
        inc     si
        jmp     .next
.done:  mov     ax, 0003h               ; leave a clean text screen behind
        int     10h
        mov     ax, 4C00h
        int     21h

; ---------------------------------------------------------------------------------------
; The command line: fills modes (indexes into mode_table, ended by 0FFh) and wait_ticks.

parse_command_line:
        mov     si, 81h
        mov     di, modes
.token: call    skip_spaces
        cmp     al, 13
        je      .end
        cmp     al, '/'
        je      .wait
        mov     bx, mode_names
        xor     cx, cx                  ; cl = index into mode_table
.name:  mov     ax, [bx]
        or      ax, ax
        jz      usage
        call    token_is                ; two-character (or one and a space) name in ax
        je      .found
        add     bx, 3
        inc     cx
        jmp     .name
.found: mov     al, [bx + 2]
        cmp     di, modes + MAX_MODES
        jae     usage
        stosb
        jmp     .token
.wait:  inc     si
        lodsb
        and     al, 0DFh
        cmp     al, 'W'
        jne     usage
        call    read_number             ; seconds in ax
        cmp     ax, 3600
        ja      usage
        mov     cx, 182                 ; 18.2 timer ticks a second
        mul     cx
        mov     cx, 10
        div     cx
        mov     [wait_ticks], ax
        jmp     .token
.end:   cmp     di, modes
        je      usage
        mov     byte [di], 0FFh
        ret

%include "dos_command_line.inc"

; Whether the token at si is the name in ax (al first; ah may be a space for a one-letter
; name), letters in either case. Moves si past it when it is. ZF set when it is.
token_is:
        push    ax
        mov     dl, [si]
        mov     dh, [si + 1]
        and     dx, 0DFDFh              ; upper case; digits compare the same way below
        and     ax, 0DFDFh
        cmp     dl, al
        jne     .no
        cmp     ah, 0                   ; a space, after the case mask
        je      .one
        cmp     dh, ah
        jne     .no
        mov     dl, [si + 2]
        call    ends_token
        jne     .no
        add     si, 2
        pop     ax
        cmp     al, al
        ret
.one:   mov     dl, [si + 1]
        call    ends_token
        jne     .no
        inc     si
        pop     ax
        cmp     al, al
        ret
.no:    pop     ax
        or      sp, sp                  ; clears ZF (sp is never zero here)
        ret

; ZF set when dl ends a token.
ends_token:
        cmp     dl, ' '
        je      .yes
        cmp     dl, 9
        je      .yes
        cmp     dl, 13
.yes:   ret

; ax = the decimal number at si (at least one digit, up to the end of the token).
read_number:
        xor     ax, ax
        xor     cx, cx                  ; digits seen
.digit: mov     dl, [si]
        call    ends_token
        je      .end
        sub     dl, '0'
        cmp     dl, 9
        ja      usage
        xor     dh, dh
        mov     bx, 10
        push    dx
        mul     bx                      ; CF: the number no longer fits
        pop     dx
        jc      usage
        add     ax, dx
        jc      usage
        inc     si
        inc     cx
        jmp     .digit
.end:   jcxz    usage
        ret

; ---------------------------------------------------------------------------------------
; Setting a mode and drawing the picture.

; bl = index into mode_table.
show_mode:
        mov     al, MODE_SIZE
        mul     bl
        mov     si, mode_table
        add     si, ax
        mov     di, current_mode        ; the entry, in the order of the variables
        mov     cx, MODE_SIZE
        rep     movsb
        mov     byte [wide], 0          ; the layout counts 40 columns: 80-column modes
        cmp     byte [columns], 40      ; draw each of its blocks twice as wide
        je      .narrow
        inc     byte [wide]
.narrow:
        mov     ah, 0
        mov     al, [current_mode]
        int     10h
        cmp     byte [text_screen], 0
        je      .draw
        mov     ah, 01h                 ; no cursor
        mov     cx, 2000h
        int     10h
        call    load_glyphs
.draw:  call    draw_frame
        call    draw_bars
        mov     si, layout
.item:  cmp     byte [si], 0FFh
        je      .done
        mov     di, rect_x              ; the entry, in the order of the variables
        mov     cx, RECT_SIZE
        rep     movsb
        mov     cl, [wide]
        shl     byte [rect_x], cl
        shl     byte [rect_w], cl
        push    si
        call    draw_rect
        pop     si
        jmp     .item
.done:  ret

; The frame: patterns along the outer blocks that light the screen's outermost pixels.
draw_frame:
        mov     si, frame_parts
.part:  cmp     byte [si], 0FFh
        je      .done
        mov     di, rect_x
        mov     cx, RECT_SIZE
        rep     movsb
        mov     al, [columns]
        dec     al                      ; al = the last column
        cmp     byte [rect_x], 2
        jne     .width
        mov     [rect_x], al
.width: dec     al                      ; al = the columns between the corners
        cmp     byte [rect_w], 0
        jne     .draw
        mov     [rect_w], al
.draw:  mov     al, [frame_colour]
        mov     [rect_colour], al
        push    si
        call    draw_rect
        pop     si
        jmp     .part
.done:  ret

; Colour bars 1 to 15, two layout columns each, from layout column 6 on rows 2 to 4.
draw_bars:
        mov     byte [rect_colour], 1
        mov     byte [rect_pattern], P_SOLID
        mov     byte [rect_y], 2
        mov     byte [rect_h], 3
        mov     cl, [wide]
        mov     al, 2
        shl     al, cl
        mov     [rect_w], al
        mov     al, 6                   ; colour 1 starts at layout column 6
        shl     al, cl
        mov     [rect_x], al
.bar:   push    cx
        call    draw_rect
        pop     cx
        mov     al, [rect_w]
        add     [rect_x], al
        inc     byte [rect_colour]
        cmp     byte [rect_colour], 16
        jb      .bar
        ret

; Draws the blocks rect_x, rect_y (in blocks), rect_w by rect_h blocks, in rect_colour with
; rect_pattern.
draw_rect:
        cmp     byte [text_screen], 0
        jne     draw_rect_text
        mov     dx, 3C4h                ; sequencer: write only the colour's planes
        mov     al, 02h
        mov     ah, [rect_colour]
        out     dx, ax
        mov     ax, 0A000h
        mov     es, ax
        mov     al, [rect_y]
        mul     byte [block_height]
        mov     bx, ax                  ; bx = first pixel row
        mov     al, [rect_h]
        mul     byte [block_height]
        mov     bp, ax                  ; bp = pixel rows
        xor     dx, dx                  ; dl = row within the block
.row:   mov     al, [columns]
        xor     ah, ah
        push    dx
        mul     bx
        pop     dx
        mov     di, ax
        mov     al, [rect_x]
        xor     ah, ah
        add     di, ax
        mov     al, [rect_pattern]
        call    pattern_byte
        mov     cl, [rect_w]
        xor     ch, ch
        rep     stosb
        inc     bx
        inc     dl
        cmp     dl, [block_height]
        jb      .same
        xor     dl, dl
.same:  dec     bp
        jnz     .row
        mov     dx, 3C4h
        mov     ax, 0F02h
        out     dx, ax
        push    cs
        pop     es
        ret

draw_rect_text:
        mov     ax, 0B800h
        mov     es, ax
        mov     ah, [rect_colour]
        mov     al, [rect_pattern]
        add     al, FIRST_GLYPH
        mov     bx, ax                  ; bx = character and attribute
        mov     dl, [rect_y]
        mov     dh, [rect_h]
.row:   mov     al, 80
        mul     dl
        add     al, [rect_x]
        adc     ah, 0
        shl     ax, 1
        mov     di, ax
        mov     ax, bx
        mov     cl, [rect_w]
        xor     ch, ch
        rep     stosw
        inc     dl
        dec     dh
        jnz     .row
        push    cs
        pop     es
        ret

; al = pattern, dl = row within the block: al = the pattern's byte for that row.
pattern_byte:
        push    bx
        xor     ah, ah
        shl     ax, 1
        shl     ax, 1
        mov     bx, patterns
        add     bx, ax
        or      dl, dl
        jz      .pick                   ; the first row: byte 0
        mov     al, [block_height]
        dec     al
        cmp     dl, al
        jne     .inner
        add     bx, 3                   ; the last row: byte 3
        jmp     .pick
.inner: inc     bx                      ; even rows: byte 1, odd rows: byte 2
        test    dl, 1
        jz      .pick
        inc     bx
.pick:  mov     al, [bx]
        pop     bx
        ret

; The patterns as characters FIRST_GLYPH onwards, in the 14-row font of the text screen.
load_glyphs:
        mov     di, glyphs
        xor     cx, cx                  ; cl = pattern
.glyph: xor     dl, dl
.row:   mov     al, cl
        call    pattern_byte
        stosb
        inc     dl
        cmp     dl, 14
        jb      .row
        inc     cl
        cmp     cl, PATTERNS
        jb      .glyph
        mov     ax, 1100h               ; load user font, no mode recalculation
        mov     bp, glyphs
        mov     cx, PATTERNS
        mov     dx, FIRST_GLYPH
        mov     bx, 0E00h               ; 14 bytes a character, block 0
        int     10h
        ret

; ---------------------------------------------------------------------------------------

; Waits for a key (taken from the keyboard buffer) or, with /W, for wait_ticks timer ticks.
wait_key_or_time:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, [6Ch]               ; BIOS tick count
        pop     ds
.poll:  mov     ah, 01h
        int     16h
        jnz     .key
        mov     cx, [wait_ticks]
        jcxz    .poll
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     ax, [6Ch]
        pop     ds
        sub     ax, bx
        cmp     ax, cx
        jb      .poll
        ret
.key:   xor     ah, ah
        int     16h
        ret

; ---------------------------------------------------------------------------------------

; Mode names for the command line: two characters (a space for a one-letter name) and the
; index into mode_table.
mode_names:
        db '0D', 0
        db '0E', 1
        db '10', 2
        db '03', 3
        db 'T ', 3
        dw 0

; BIOS mode, columns (bytes a pixel row, or characters a text row), block height in pixel
; rows, text screen, frame colour: the order of the variables current_mode onwards.
MODE_SIZE       equ 5
mode_table:
        db 0Dh, 40, 8, 0, 13
        db 0Eh, 80, 8, 0, 14
        db 10h, 80, 14, 0, 11
        db 03h, 80, 14, 1, 10

patterns:
        db 0FFh, 0FFh, 0FFh, 0FFh       ; solid
        db 0AAh, 0AAh, 55h, 55h         ; checkerboard
        db 0FFh, 0FFh, 00h, 00h         ; lit even rows, dark odd rows
        db 0AAh, 0AAh, 0AAh, 0AAh       ; lit even columns, dark odd columns
        db 0FFh, 80h, 80h, 80h          ; grid: the top row and the left column
        db 10h, 10h, 10h, 10h           ; a vertical line in the block's fifth column
        db 0FFh, 00h, 00h, 00h          ; a horizontal line in the block's first row
        db 0FFh, 00h, 00h, 00h          ; frame: top
        db 00h, 00h, 00h, 0FFh          ; frame: bottom
        db 80h, 80h, 80h, 80h           ; frame: left
        db 01h, 01h, 01h, 01h           ; frame: right
        db 0FFh, 80h, 80h, 80h          ; frame: top left
        db 0FFh, 01h, 01h, 01h          ; frame: top right
        db 80h, 80h, 80h, 0FFh          ; frame: bottom left
        db 01h, 01h, 01h, 0FFh          ; frame: bottom right

; The frame's parts, as the layout below but for the column (0 the first, 1 the second,
; 2 the last) and the width (0: all the columns between the corners); the colour is the
; mode's frame colour.
frame_parts:
        db 0, 0, 1, 1, 0, P_TOP_LEFT
        db 1, 0, 0, 1, 0, P_TOP
        db 2, 0, 1, 1, 0, P_TOP_RIGHT
        db 0, 1, 1, BLOCK_ROWS - 2, 0, P_LEFT
        db 2, 1, 1, BLOCK_ROWS - 2, 0, P_RIGHT
        db 0, BLOCK_ROWS - 1, 1, 1, 0, P_BOTTOM_LEFT
        db 1, BLOCK_ROWS - 1, 0, 1, 0, P_BOTTOM
        db 2, BLOCK_ROWS - 1, 1, 1, 0, P_BOTTOM_RIGHT
        db 0FFh

; The areas inside the frame, in blocks of a 40-column layout (80-column modes draw each
; twice as wide): column, row, width, height, colour, pattern (the order of the variables
; rect_x onwards). One block of black at least lies between any two of them.
RECT_SIZE       equ 6
layout:
        db 2, 7, 8, 5, 15, P_CHECK
        db 11, 7, 8, 5, 15, P_ROWS
        db 20, 7, 8, 5, 15, P_COLS
        db 29, 7, 8, 5, 15, P_SOLID
        db 2, 14, 12, 8, 7, P_GRID
        db 17, 14, 1, 8, 15, P_VLINE
        db 20, 17, 8, 1, 15, P_HLINE
        db 29, 14, 8, 8, 12, P_SOLID
        db 0FFh

usage_text:
        db 'Usage: TESTPIC [/Wseconds] MODE...', 13, 10
        db 'MODE: 0D (320x200), 0E (640x200), 10 (640x350), T or 03 (80x25 text)', 13, 10, '$'

wait_ticks      dw 0
current_mode    db 0
columns         db 0
block_height    db 0
text_screen     db 0
frame_colour    db 0
rect_x          db 0
rect_y          db 0
rect_w          db 0
rect_h          db 0
rect_colour     db 0
rect_pattern    db 0
wide            db 0             ; 1 where a layout block is two blocks across
modes           times MAX_MODES + 1 db 0FFh
glyphs          times PATTERNS * 14 db 0
