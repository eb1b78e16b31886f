; A mode 7 scene with per-line HDMA: a 128x128 tile map of four patterned
; tiles under a perspective that HDMA writes into M7A and M7D every line,
; scrolled by the NMI handler each frame. The main loop only waits (WAI).
;
;   $0000-$0001  frames seen by the NMI handler

.p816
.smart -
.include "header.inc"

FRAMES = $0000

.segment "CODE"

reset:
        wait_init
        mode7_map_tiles
        ; A 64-colour ramp.
        mode7_ramp
        lda #$07
        sta $2105               ; mode 7
        lda #$01
        sta $212C               ; BG1 on the main screen
        stz $211A
        ; M7B = M7C = 0, centre (128, 128)
        stz $211C
        stz $211C
        stz $211D
        stz $211D
        lda #$80
        sta $211F
        stz $211F
        sta $2120
        stz $2120
        ; HDMA channel 0 into M7A, channel 1 into M7D: two writes a line.
        lda #$02
        sta $4300
        sta $4310
        lda #$1B
        sta $4301
        lda #$1E
        sta $4311
        ldx #.loword(perspective)
        stx $4302
        stx $4312
        stz $4304
        stz $4314
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
        cli
main:   wai
        bra main

nmi:
        nmi_enter
        sep #$20
        .a8
        lda FRAMES
        sta $210D               ; M7HOFS
        lda FRAMES + 1
        and #$1F
        sta $210D
        lda FRAMES
        asl a
        sta $210E               ; M7VOFS
        stz $210E
        lda #$03
        sta $420C               ; HDMA on channels 0 and 1
        nmi_leave

stub_rti:
        rti

.segment "TABLES"
; One line at a time: the scale shrinks toward the bottom of the screen.
perspective:
        .repeat 224, i
        .byte $01
        .word $0180 - i
        .endrepeat
        .byte $00

wait_header "TOLVANE WAIT MODE 7  "
