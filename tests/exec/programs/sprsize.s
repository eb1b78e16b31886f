; Sprite sizes 6 and 7 (OBSEL bits 5-7), the rectangles: 16x32 small with
; 32x64 large, 16x32 small with 32x32 large. Four scenes, eight frames each,
; in turn (scene = frame / 8 mod 4), their OAM and OBSEL set in the vertical
; blank before the frame:
;   0  size 6: a small and a large sprite, each plain, vertically flipped
;      and flipped both ways
;   1  size 7: the same sprites
;   2  size 6: five large sprites at Y 100 and five at Y 140; only their
;      real 64-line height puts all ten on lines 141-164 (40 tiles)
;   3  size 7: 17 small sprites at Y 50 and 16 at Y 66; only their real
;      32-line height puts 33 on lines 67-82
; Every 8x8 cell of a sprite is its own tile: tile t's row y shows t's bits,
; colour 1 + y where a bit is set and 9 + y mod 7 where it is clear.
; The vertical blank stores STAT77 ($213E, the frame just shown) at
; $0100 + frame mod 64, and the frame count at $0000.

.p816
.smart -

.include "lorom.inc"
.include "native.inc"
.include "sprites.inc"

OFF_X = $180                            ; X -128: left of the picture

.segment "CODE"

reset:
        boot_native
        ppu_zero_from $01               ; every PPU register from $2101 to $2133 at 0
        stz $0000
        lda #$80
        sta $2115                       ; VRAM: word steps after the high byte
        stz $2116
        stz $2117
        lda #$01                        ; DMA 0: the tiles to $2118/$2119
        sta $4300
        lda #$18
        sta $4301
        ldx #<tiles
        stx $4302
        ldx #>tiles
        stx $4303
        stz $4304
        stz $4305
        lda #$20
        sta $4306                       ; 8 KiB
        lda #$01
        sta $420B
        obj_palette0 colours
        obj_show_scenes
forever:
        bra forever

; OAM and OBSEL of scene (frame / 8) mod 4.
scene:
        lda $0000
        lsr a
        lsr a
        and #$06
        tax
        lda obsel,x
        sta $2101
        obj_oam_dma {oam_lo,x}, {oam_lo+1,x}
        rts

nmi:
        pha
        phx
        lda $4210
        lda $0000
        and #$3F
        tax
        lda $213E
        sta $0100,x
        inc $0000
        jsr scene
        plx
        pla
irq:
stub_rti:
        rti

obsel:  .word $C0, $E0, $C0, $E0
oam_lo: .word .loword(oam0), .loword(oam1), .loword(oam2), .loword(oam3)

; One OAM entry: X (9 bits), Y, tile, attributes (flips in bits 7-6).
.macro entry px, py, tile, attr
        .byte <(px), py, tile, attr
.endmacro
; The high table's byte for four sprites: X bit 8 and the size bit of each.
.macro high s0, s1, s2, s3
        .byte (s0) | ((s1) << 2) | ((s2) << 4) | ((s3) << 6)
.endmacro
OFF = 1                                 ; small, X bit 8 set
SMALL = 0
LARGE = 2

; Scenes 0 and 1: small tile 8, large tile 0 (its cells reach tile $73).
.macro pair_scene
        entry 16, 15, $08, $00
        entry 48, 15, $00, $00
        entry 96, 15, $08, $80
        entry 128, 15, $00, $80
        entry 176, 95, $08, $C0
        entry 208, 95, $00, $C0
.repeat 122
        entry OFF_X, $E0, 0, 0
.endrepeat
        high SMALL, LARGE, SMALL, LARGE
        high SMALL, LARGE, OFF, OFF
.repeat 30
        high OFF, OFF, OFF, OFF
.endrepeat
.endmacro

oam0:   pair_scene
oam1:   pair_scene
oam2:
.repeat 5, I
        entry I * 40, 100, $00, $00
.endrepeat
.repeat 5, I
        entry I * 40 + 20, 140, $00, $00
.endrepeat
.repeat 118
        entry OFF_X, $E0, 0, 0
.endrepeat
        high LARGE, LARGE, LARGE, LARGE
        high LARGE, LARGE, LARGE, LARGE
        high LARGE, LARGE, OFF, OFF
.repeat 29
        high OFF, OFF, OFF, OFF
.endrepeat
oam3:
.repeat 17, I
        entry I * 14, 50, $08, $00
.endrepeat
.repeat 16, I
        entry I * 14 + 7, 66, $08, $00
.endrepeat
.repeat 95
        entry OFF_X, $E0, 0, 0
.endrepeat
.repeat 8
        high SMALL, SMALL, SMALL, SMALL
.endrepeat
        high SMALL, OFF, OFF, OFF
.repeat 23
        high OFF, OFF, OFF, OFF
.endrepeat

colours:                                ; sprite palette 0: colour i of 1-15
        .word 0
.repeat 15, I
        .word ((I * 2 + 2) & 31) | (((29 - I * 2) & 31) << 5) | ((((I + 1) * 5) & 31) << 10)
.endrepeat

; Tile t, row y: planes 0-1, then planes 2-3 eight words on. Where bit x of
; t is set the pixel is colour 1 + y, elsewhere 9 + y mod 7.
tiles:
.repeat 256, TN
  .repeat 8, ROW
        .byte ((((1 + ROW) >> 0) & 1) * TN) | ((((9 + ROW .mod 7) >> 0) & 1) * (TN ^ $FF))
        .byte ((((1 + ROW) >> 1) & 1) * TN) | ((((9 + ROW .mod 7) >> 1) & 1) * (TN ^ $FF))
  .endrepeat
  .repeat 8, ROW
        .byte ((((1 + ROW) >> 2) & 1) * TN) | ((((9 + ROW .mod 7) >> 2) & 1) * (TN ^ $FF))
        .byte ((((1 + ROW) >> 3) & 1) * TN) | ((((9 + ROW .mod 7) >> 3) & 1) * (TN ^ $FF))
  .endrepeat
.endrepeat

.segment "HEADER"
        lorom_header "TOLVANE SPRITE SIZES ", nmi, irq
