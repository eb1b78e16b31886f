; The second sprite name table: OBSEL's name select N puts it (N + 1) 8 KiB
; steps after the first. Four scenes, eight frames each, in turn (N = frame
; / 8 mod 4), OBSEL = $01 | N << 3 set in the vertical blank before the
; frame: the first table at word $2000. Tile 0 of each 4K-word block b of
; VRAM ($0000, $1000, ... $7000) is solid in colour b + 1, every other tile
; is empty. Sprite 0 (8x8, tile $100: the second table's tile 0) sits at
; X 64, Y 50; sprite 1 (tile $000) at X 128, Y 50. The frame count is at
; $0000.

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
        rep #$10
        .i16
        lda #$80
        sta $2115                       ; VRAM: word steps after the high byte
        stz $2116
        stz $2117
        ldx #0                          ; VRAM cleared
clear_vram:
        stz $2118
        stz $2119
        inx
        cpx #$8000
        bne clear_vram
        ldy #0                          ; block b: tile 0 solid in colour b + 1
block:
        tya
        asl a
        asl a
        asl a
        asl a
        stz $2116
        sta $2117                       ; word b * $1000
        tya
        inc a
        sta $10                         ; the colour
        ldx #0
rows:
        lda $10                         ; planes 0-1 (x < 8), planes 2-3 after
        cpx #8
        bcc low_planes
        lsr a
        lsr a
low_planes:
        pha
        and #$01
        beq :+
        lda #$FF
:       sta $2118
        pla
        and #$02
        beq :+
        lda #$FF
:       sta $2119
        inx
        cpx #16
        bne rows
        iny
        cpy #8
        bne block
        sep #$10
        .i8
        obj_palette0 colours
        obj_show_scenes
forever:
        bra forever

; OBSEL of scene (frame / 8) mod 4, and the OAM.
scene:
        lda $0000
        and #$18
        ora #$01                        ; $01 | N << 3
        sta $2101
        obj_oam_dma {#<oam}, {#>oam}
        rts

nmi:
        pha
        phx
        lda $4210
        inc $0000
        jsr scene
        plx
        pla
irq:
stub_rti:
        rti

oam:
        .byte 64, 50, $00, $01          ; tile $100
        .byte 128, 50, $00, $00         ; tile $000
.repeat 126
        .byte <OFF_X, $E0, 0, 0
.endrepeat
        .byte $50                       ; sprites 0, 1 small on screen, 2, 3 at X bit 8
.repeat 31
        .byte $55
.endrepeat

colours:                                ; sprite palette 0: colour i of 1-15
        .word 0
.repeat 15, I
        .word ((I * 2 + 2) & 31) | (((29 - I * 2) & 31) << 5) | ((((I + 1) * 5) & 31) << 10)
.endrepeat

.segment "HEADER"
        lorom_header "TOLVANE SPRITE NAMES ", nmi, irq
