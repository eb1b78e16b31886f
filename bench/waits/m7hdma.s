; Mode 7 under HDMA on every line with 128 sprites over it: four HDMA
; channels write the matrix (M7A/M7B, M7C/M7D) and the scroll (M7HOFS,
; M7VOFS) on each of the 224 lines, over the 128x128 tile map of the mode 7
; wait program; the NMI handler moves the centre, sends the OAM copy by DMA
; (channel 7) and the main loop moves every sprite by its own speed,
; bouncing at the screen's edges, then waits (WAI).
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
        mode7_map_tiles
        mode7_sprite_tiles
        ; A 64-colour ramp for BG1, the sprite palettes at 128.
        mode7_ramp
        sprite_palettes
        sprite_spread
        lda #$07
        sta $2105               ; mode 7
        lda #$11
        sta $212C               ; BG1 and sprites on the main screen
        stz $211A
        ; HDMA 0: M7A and M7B, 1: M7C and M7D (two registers written twice),
        ; 2: M7HOFS, 3: M7VOFS (one register written twice), every line.
        lda #$03
        sta $4300
        sta $4310
        lda #$02
        sta $4320
        sta $4330
        lda #$1B
        sta $4301
        lda #$1D
        sta $4311
        lda #$0D
        sta $4321
        lda #$0E
        sta $4331
        ldx #.loword(matrix_ab)
        stx $4302
        ldx #.loword(matrix_cd)
        stx $4312
        ldx #.loword(scroll_h)
        stx $4322
        ldx #.loword(scroll_v)
        stx $4332
        stz $4304
        stz $4314
        stz $4324
        stz $4334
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
        mode7_sprites_nmi $0F      ; HDMA on channels 0-3

stub_rti:
        rti

.segment "TABLES"
; Every line its own values, in two runs of 112 lines (repeat mode). The
; scale shrinks toward the bottom, the shear turns with the line.
matrix_ab:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .word $0180 - i, ((i - 112) * 2) & $FFFF
        .endrepeat
        .byte $00
matrix_cd:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .word ((112 - i) * 2) & $FFFF, $0180 - i
        .endrepeat
        .byte $00
scroll_h:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .word (i * 3) & $1FFF
        .endrepeat
        .byte $00
scroll_v:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .word (i / 2) & $1FFF
        .endrepeat
        .byte $00

wait_header "TOLVANE MODE 7 HDMA  "
