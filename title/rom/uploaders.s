; Stand-in title ROM, bank $17: the six VRAM uploaders called by the NMI
; handler. Each serves one upload channel (see standin.inc):
;
;   form A ($A57C, $A5BC, $A5FC, $A63C): channel 0..3, low bytes through
;     $2118 with VMAIN = $00 (address steps after the low byte);
;   form B ($A67C, $A6BD): channel 0..1, high bytes through $2119 with
;     VMAIN = $80 (address steps after the high byte).
;
; Channels 0 and 1 carry tiles and attributes: form A leaves the request set
; for form B, which runs later in the same NMI and clears it. Channels 2 and
; 3 carry low bytes only and form A clears their request.
;
; Entry: M1X0, any DB (the request test reads work RAM by a long address;
; the rest runs with DB = $00, the caller's DB restored on exit), D unused.
; Exits: RTL at entry + 9 when the request byte is 0, else RTL at the last
; byte of the routine. Changes A, X, Y, flags, $2115-$2119 and, when it
; works, $1F05 (loop counter), the channel's request byte and one byte of
; the statistics at $1F10. At most 112 entries are copied (the buffer size).

.p816
.smart -
.listbytes unlimited

.include "standin.inc"
.include "macros.inc"

.macro uploader entry, base, vmain, data, port, keep, stat, length
        .local work, copy, done
        place entry
        pin entry
        ldx #$0000
        lda f:$7E0000 + base + CH_REQ
        bne work
        pin (entry) + 9
        rtl
work:
        phb
        lda #$00
        pha
        plb
        lda #vmain
        sta VMAIN
        ldy a:base + CH_ADDR
        sty VMADDL
        lda a:base + CH_LEN
        beq done
        cmp #CH_MAX + 1
        bcc :+
        lda #CH_MAX
:       sta UPLOAD_COUNT
copy:
        lda a:base + data, x
        sta port
        inx
        dec UPLOAD_COUNT
        bne copy
done:
        inc UPLOAD_STATS + stat
        lda #keep
        sta a:base + CH_REQ
        plb
        nops_to (entry) + (length) - 1
        pin (entry) + (length) - 1
        rtl
.endmacro

.segment "BANK17"
.org $178000

        .a8
        .i16
        uploader ENTRY_UPLOAD_A0, CH0, $00, CH_LOW,  VMDATAL, 1, 0, 64
        uploader ENTRY_UPLOAD_A1, CH1, $00, CH_LOW,  VMDATAL, 1, 1, 64
        uploader ENTRY_UPLOAD_A2, CH2, $00, CH_LOW,  VMDATAL, 0, 2, 64
        uploader ENTRY_UPLOAD_A3, CH3, $00, CH_LOW,  VMDATAL, 0, 3, 64
        uploader ENTRY_UPLOAD_B0, CH0, $80, CH_HIGH, VMDATAH, 0, 4, 65
        uploader ENTRY_UPLOAD_B1, CH1, $80, CH_HIGH, VMDATAH, 0, 5, 64
        pin $17A6FD
