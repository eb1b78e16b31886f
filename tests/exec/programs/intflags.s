; Interrupt entry leaves decimal mode, and (sr,S),Y carries into the next
; bank. Run once from reset in native mode with 8-bit registers; each entry
; is taken with D set. The results go to work RAM:
;
;   $0010  P read in the BRK handler          $0011  P after its RTI
;   $0012  P read in the COP handler          $0013  P after its RTI
;   $0014  P read in the NMI handler          $0015  P read in the IRQ handler
;   $0016  LDA ($01,S),Y, pointer $FFF0, Y = $40, DB = $7E: $7F:0030 holds $7F,
;          $7E:0030 holds $7E
;   $0017  $7F:0030 after STA ($01,S),Y of $C3   $0018  $7E:0030 after it
;   $001F  $A5 once everything is stored

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        ldx #$1F
@clr:   stz $00,x
        dex
        bpl @clr
        sed
        brk
        .byte $00
        php
        pla
        sta $11
        sed
        cop $00
        php
        pla
        sta $13
        ; NMI: the handler stores P and turns NMI off again.
        lda $4210
        lda #$80
        sed
        sta $4200
@nmi:   lda $14
        beq @nmi
        ; IRQ at line 100.
        cld
        lda #100
        sta $4209
        stz $420A
        lda #$20
        sta $4200
        sed
        cli
@irq:   lda $15
        beq @irq
        sei
        cld
        ; (sr,S),Y from a pointer near the top of the bank.
        lda #$7E
        pha
        plb
        lda #$7E
        sta f:$7E0030
        lda #$7F
        sta f:$7F0030
        pea $FFF0
        ldy #$40
        lda ($01,s),y
        sta f:$000016
        lda #$C3
        sta ($01,s),y
        pla
        pla
        lda #$00
        pha
        plb
        lda f:$7F0030
        sta $17
        lda f:$7E0030
        sta $18
        lda #$A5
        sta $1F
@idle:  bra @idle

brk_handler:
        php
        pla
        sta $10
        rti

cop_handler:
        php
        pla
        sta $12
        rti

nmi_handler:
        php
        pla
        sta $14
        stz $4200
        lda $4210
        rti

irq_handler:
        php
        pla
        sta $15
        stz $4200
        lda $4211
        rti

stub_rti:
        rti

.segment "HEADER"
        .byte "TOLVANE INTERRUPT D  "
        .byte $20, $00, $05, $00, $01, $01, $00
        .word $FFFF, $0000
        .word 0, 0, .loword(cop_handler), .loword(brk_handler), .loword(stub_rti)
        .word .loword(nmi_handler), 0, .loword(irq_handler)
        .word 0, 0, .loword(stub_rti), 0, .loword(stub_rti)
        .word .loword(stub_rti), .loword(reset), .loword(stub_rti)
