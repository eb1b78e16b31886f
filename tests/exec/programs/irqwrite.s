; INIDISP written from an H-IRQ inside lines 1-199, and the counters latched
; first thing in the NMI handler; the main loop waits in WAI. BG1 (mode 0)
; shows sixteen 16-pixel blocks; block b shows CGRAM entry b (entry 0 where
; b is a multiple of 4). HDMA channel 1 writes INIDISP = $0F in every line's
; horizontal blank; the IRQ handler latches the counters and writes
; INIDISP = $07 right after, so a line is bright up to where the write
; lands and dim from there.
;   $0400 + 2V  H counter latched just before the write of line V
;   $0800 + 2V  the HTIME that line used (0: the line had no write)
;   $0A10       H counter latched first thing in the NMI handler (16-bit)
; HTIME of line V+1 = ((V + 1) & 31) * 6 + 4.
.p816
.smart -
.include "lorom.inc"
.include "vram.inc"
HLAT = $0400
HT   = $0800
.segment "CODE"
reset:
        boot_native
        rep #$30
        .a16
        .i16
        sep #$20
        .a8
        ldx #$2101
@clr:   stz $00,x
        inx
        cpx #$2134
        bne @clr
        stz $210D
        stz $210E
        stz $210F
        stz $2110
        stz $2111
        stz $2112
        stz $2113
        stz $2114
        lda #$30
        sta $2130
        lda #$E0
        sta $2132
        rep #$20
        .a16
        vram_solid_tiles tilewords
        vram_map_same_rows maprow
        sep #$20
        .a8
        bg1_mode0_show colours
        ; HDMA 1: direct, one byte to INIDISP every line
        stz $4310
        stz $4311
        lda #<hdmatab
        sta $4312
        lda #>hdmatab
        sta $4313
        stz $4314
        lda #4
        sta $4207
        stz $4208
        sta $0A02
        lda #$0F
        sta $2100
        lda #$02
        sta $420C
        lda #$90
        sta $4200
        cli
main:   wai
        bra main
irq:
        sep #$20                ; A is 8-bit in the main loop already
        .a8
        pha
        lda #$07
        bit $2137               ; latch the counters, then write
        sta $2100
        rep #$30
        .a16
        .i16
        phx
        sep #$20
        .a8
        lda $4211
        lda $213F
        lda $213D
        xba
        lda $213D
        and #$01
        xba
        rep #$20
        .a16
        cmp #224
        bcs @skip
        asl a
        tax
        sep #$20
        .a8
        lda $213F
        lda $213C
        sta HLAT,x
        lda $213C
        and #$01
        sta HLAT+1,x
        lda $0A02
        sta HT,x
        stz HT+1,x
        rep #$20
        .a16
        txa
        lsr a
        inc a
        and #31
        sta $0A00
        asl a
        adc $0A00
        asl a
        adc #4
        sep #$20
        .a8
        sta $4207
        sta $0A02
@skip:  rep #$30
        plx
        sep #$20
        pla
        rti
nmi:
        sep #$20
        .a8
        pha
        bit $2137
        lda $213F
        lda $213C
        sta $0A10
        lda $213C
        and #$01
        sta $0A11
        lda $4210
        pla
        rti
stub_rti:
        rti
tilewords:
        .word $0000, $00FF, $FF00, $FFFF
maprow:
.repeat 32, tx
        .word ((tx >> 1) & 3) | ((tx >> 3) << 10)
.endrep
colours:
.repeat 16, ci
        .word (8 + ci) | ((31 - ci) << 5) | (((ci * 5 + 3) & 31) << 10)
.endrep
hdmatab:
.repeat 2
        .byte $F0
  .repeat 112
        .byte $0F
  .endrep
.endrep
        .byte 0
.segment "HEADER"
        lorom_header "TOLVANE IRQ WRITE    ", nmi, irq
