; The long general DMAs of longdma.s with NMI on: four 64 KiB fixed-source
; transfers to VRAM (each some 1.47 frames), and an NMI handler that counts.
; A transfer that spans two frame ends holds the CPU through both NMIs; the
; CPU takes one, after the transfer. The display is in forced blank
; throughout.
;
;   $0010  transfers finished (8-bit)
;   $0012  NMIs taken (8-bit)
;   $0011  $A5 once the last transfer is done

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        stz $10
        stz $11
        stz $12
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
        lda #$80                ; NMI on
        sta $4200
        ldx #0
transfer:
        stz $4305               ; 0: 65536 bytes
        stz $4306
        lda #$01
        sta $420B
        inc $10
        inx
        cpx #4
        bne transfer
        lda #$A5
        sta $11
done:   bra done

nmi:
        inc $12
irq:
stub_rti:
        rti

fill:   .byte $00

.segment "HEADER"
        lorom_header "TOLVANE LONG DMA NMI ", nmi, irq
