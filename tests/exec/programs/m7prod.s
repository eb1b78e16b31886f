; Mode 7's line start: the products of the matrix with the offsets and the
; line keep only whole multiples of 64 (their low 6 bits cleared), so the
; plane's X at a column is A * x plus their sum. A = $0101, B = $0021,
; C = 0, D = $0100, centre (0, 0), offsets (5, 3): each product's low bits
; move some columns of each line to the next texel. Static picture.
.p816
.smart -
.include "lorom.inc"
.include "m7common.inc"
.segment "CODE"
reset:
        boot_native
        m7_plane
        m7_reg16 $211B, $0101
        m7_reg16 $211C, $0021
        m7_reg16 $211D, $0000
        m7_reg16 $211E, $0100
        m7_reg16 $211F, $0000
        m7_reg16 $2120, $0000
        m7_reg16 $210D, $0005
        m7_reg16 $210E, $0003
        lda #$0F
        sta $2100
forever:
        bra forever
stub_rti:
        rti
        m7_colour_table
.segment "HEADER"
        lorom_header "TOLVANE MODE 7 START ", stub_rti, stub_rti
