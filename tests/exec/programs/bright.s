; Master brightness over a grid of (brightness, colour) pairs. HDMA gives
; line i brightness i mod 16 (INIDISP, display on); each vertical blank
; sets the backdrop to colour n mod 32 of the table below, n counting
; frames, and stores n at $0000.

.p816
.smart -

.include "lorom.inc"
.include "native.inc"

.segment "CODE"

reset:
        boot_native
        stz $0000
        stz $2121
        stz $2122
        stz $2122
        ppu_zero_from $23               ; windows, screens and colour math off
        stz $4300                       ; channel 0: direct, mode 0, $2100
        stz $4301
        ldx #<bright_table
        stx $4302
        ldx #>bright_table
        stx $4303
        stz $4304
        lda #$01
        sta $420C
        lda #$0F
        sta $2100
        lda #$80
        sta $4200                       ; NMI on
forever:
        bra forever

nmi:
        pha
        phx
        inc $0000
        lda $0000
        and #$1F
        asl a
        tax
        stz $2121
        lda colours,x
        sta $2122
        lda colours+1,x
        sta $2122
        plx
        pla
irq:
stub_rti:
        rti

bright_table:
.repeat 225, I
        .byte 1, I & 15
.endrepeat
        .byte 0
colours:                                ; colour n: red n, green n + 11, blue n + 22 (mod 32)
.repeat 32, N
        .word N | (((N + 11) & 31) << 5) | (((N + 22) & 31) << 10)
.endrepeat

.segment "HEADER"
        lorom_header "TOLVANE BRIGHTNESS   ", nmi, irq
