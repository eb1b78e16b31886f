; Emulation mode keeps the stack in page 1: TXS and TCS set only S's low
; byte. Run once from reset in emulation mode; the results go to work RAM:
;
;   $0010  S after LDX #$FF / TXS (16-bit, read back with TSC)
;   $0012  S after TCS with C = $4523
;   $0014  S after LDX #$00 / TXS / PHA (the push lands at $0100)
;   $0016  $A5 once everything is stored
;   $0100  the byte PHA pushed ($5A); $0000 stays 0

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        sei
        cld
        stz $0000
        ldx #$FF
        txs
        tsc
        sta $10
        xba
        sta $11
        lda #$45
        xba
        lda #$23
        tcs
        tsc
        sta $12
        xba
        sta $13
        ldx #$00
        txs
        lda #$5A
        pha
        tsc
        sta $14
        xba
        sta $15
        lda #$A5
        sta $16
        boot_native
@idle:  bra @idle

stub_rti:
        rti

.segment "HEADER"
        lorom_header "TOLVANE STACK PAGE 1 ", stub_rti, stub_rti
