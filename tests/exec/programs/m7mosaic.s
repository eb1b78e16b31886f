; Vertical mosaic on mode 7: with A = 0, B = $0100, C = $0100, D = 0 the
; plane's X is 256 times the line the line start works from, so every pixel
; of a line shows that line as its colour number. BG1 mosaic of size 4
; ($2106 = $31) makes blocks of four lines start from their block's first.
; Static picture.
.p816
.smart -
.include "lorom.inc"
.include "m7common.inc"
.segment "CODE"
reset:
        boot_native
        m7_plane
        m7_reg16 $211B, $0000
        m7_reg16 $211C, $0100
        m7_reg16 $211D, $0100
        m7_reg16 $211E, $0000
        m7_reg16 $211F, $0000
        m7_reg16 $2120, $0000
        m7_reg16 $210D, $0000
        m7_reg16 $210E, $0000
        lda #$31
        sta $2106
        lda #$0F
        sta $2100
forever:
        bra forever
stub_rti:
        rti
        m7_colour_table
.segment "HEADER"
        lorom_header "TOLVANE MODE 7 MOSAIC", stub_rti, stub_rti
