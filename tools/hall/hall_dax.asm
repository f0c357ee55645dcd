; HALL.DAX - the Hall's data file: the names of the Hall's rooms and its greeting,
; as the Hall stand-in of release 1.5.0-0fd5254 carries them.
;
; Layout: the magic "VHMDAX", a format byte, the version text, then a count and that
; many rooms, each a length byte followed by the name. Text lines end in CR LF so the
; file reads well with TYPE too.
;
; Build: nasm -f bin -o HALL.DAX hall_dax.asm

        db 'VHMDAX', 1
        db '1.5.0-0fd5254', 13, 10

%macro room 1
        db %%end - %%start
%%start:
        db %1
%%end:
%endmacro

        db 4
        room 'Great Hall'
        room 'Map Room'
        room 'Notice Board'
        room 'Gate to Vardenholm'
        db 'Welcome, traveller.', 13, 10, 26
