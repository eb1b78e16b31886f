; General DMAs longer than a frame: four 64 KiB fixed-source transfers to
; VRAM (each some 1.47 frames), each followed by an increment of a counter
; and a latch of the H and V counters. NMI stays off; the display is in
; forced blank throughout.
;
;   $0010  transfers finished (8-bit)
;   $0020  per transfer, 4 bytes: H (9 bits), V (9 bits) latched after it
;   $0011  $A5 once the last transfer is done

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        stz $10
        stz $11
        lda #$80
        sta $2115
        stz $2116
        stz $2117
        lda #$09                ; fixed source, mode 1 ($2118/$2119)
        sta $4300
        lda #$18
        sta $4301
        lda #<fill
        sta $4302
        lda #>fill
        sta $4303
        stz $4304
        ldx #0
transfer:
        stz $4305               ; 0: 65536 bytes
        stz $4306
        lda #$01
        sta $420B
        inc $10
        lda $2137
        lda $213F               ; the counters' read order from the low byte
        lda $213C
        sta $20,x
        lda $213C
        and #$01
        sta $21,x
        lda $213D
        sta $22,x
        lda $213D
        and #$01
        sta $23,x
        inx
        inx
        inx
        inx
        cpx #16
        bne transfer
        lda #$A5
        sta $11
done:   bra done

nmi:
irq:
stub_rti:
        rti

fill:   .byte $00

.segment "HEADER"
        lorom_header "TOLVANE LONG DMA     ", nmi, irq
