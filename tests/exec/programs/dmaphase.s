; General DMA's time against its start phase: 48 transfers of 16 bytes to
; CGRAM, one a frame, each started a different number of master cycles
; after a BIT $4210 / BPL wait returns (a fixed delay past the line's DRAM
; refresh, then i mod 4 rounds of 50 master cycles for transfer i), with the H and V counters latched just before the $420B
; write and just after it. NMI and HDMA stay off; the display is in forced
; blank.
;
;   $0100  per transfer, 8 bytes: H, V before, then H, V after (16-bit each)
;   $0010  $A5 once the last transfer is done

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        stz $10
        lda #$02                ; A to B, mode 2 ($2122 twice a unit)
        sta $4300
        lda #$22
        sta $4301
        lda #<colours
        sta $4302
        lda #>colours
        sta $4303
        stz $4304
        ldy #0                  ; transfer number
        rep #$10
        .i16
        ldx #0                  ; table offset
next:   stz $2121
        lda #16
        sta $4305
        stz $4306
        lda #<colours
        sta $4302
@vb:    bit $4210
        bpl @vb
        phy
        ldy #11                 ; past the refresh
@fix:   dey
        bne @fix
        lda 1,s
        and #$03
        beq @go
        tay
@var:   nop                     ; 50 master cycles a round
        dey
        bne @var
@go:    ply
        lda $2137
        lda $213F
        lda $213C
        sta $100,x
        lda $213C
        and #$01
        sta $101,x
        lda $213D
        sta $102,x
        lda $213D
        and #$01
        sta $103,x
        lda #$01
        sta $420B
        lda $2137
        lda $213F
        lda $213C
        sta $104,x
        lda $213C
        and #$01
        sta $105,x
        lda $213D
        sta $106,x
        lda $213D
        and #$01
        sta $107,x
        inx
        inx
        inx
        inx
        inx
        inx
        inx
        inx
        iny
        cpy #48
        beq finish
        jmp next
finish: lda #$A5
        sta $10
done:   bra done

nmi:
irq:
stub_rti:
        rti

colours:
        .word $001F, $03E0, $7C00, $7FFF, $0000, $1234, $4321, $5555

.segment "HEADER"
        lorom_header "TOLVANE DMA PHASE    ", nmi, irq
