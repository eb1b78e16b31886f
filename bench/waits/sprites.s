; 128 sprites moving: each frame the main loop moves every sprite of an OAM
; copy in work RAM by its own speed, bouncing at the screen's edges, and
; waits for the NMI (WAI); the NMI handler sends the copy to OAM by DMA.
;
;   $0000-$0001  frames seen by the NMI handler
;   $0200-$041F  the OAM copy (512 bytes of entries, 32 of high bits)
;   $0500-$05FF  each sprite's x and y speeds

.p816
.smart -
.include "header.inc"

FRAMES = $0000
OAM    = $0200
SPEED  = $0500

.segment "CODE"

reset:
        wait_init
        lda #$02
        sta $2101               ; 8x8 and 16x16 sprites, tiles at word $0000... $4000
        ; One 16x16 sprite: four 4bpp tiles at tile 0, 1, 16, 17.
        lda #$80
        sta $2115
        rep #$20
        .a16
        stz $2116
        ldx #$0000
:       txa
        and #$00FF
        sta $2118
        inx
        cpx #$0200
        bne :-
        sep #$20
        .a8
        ; The sprite palettes.
        sprite_palettes
        sprite_spread
        lda #$10
        sta $212C               ; sprites on the main screen
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
        cli

main:
        sprite_move
        wai
        bra main

nmi:
        nmi_enter
        stz $2102               ; OAM address 0
        lda #$0400              ; DMA 0: one register, $2104
        sta $4300
        lda #OAM
        sta $4302
        lda #$0220
        sta $4305
        sep #$20
        .a8
        stz $4304
        lda #$01
        sta $420B
        nmi_leave

stub_rti:
        rti

wait_header "TOLVANE WAIT SPRITES "
