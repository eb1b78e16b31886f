; Open bus on a SuperFX board: while the GSU runs holding the RAM (SCMR's
; RAN), the main CPU's reads of that RAM give the byte last on the data bus.
; The GSU program at $01:8000 loops (BRA to itself, NOP in the delay slot).
; The main CPU starts it from work RAM, reads, stops it, and reports:
;   $0F00  $A5 once done
;   $0F01  $70:0010    $0F02  $71:0020 (long reads: the bank byte)
;   $0F03  $6010 through the system-bank window (absolute: the high byte)
;   $0F04  $70:0010 once the GSU has stopped and the RAM is back (0)

.p816
.smart -
.include "native.inc"
.include "superfx.inc"

.segment "CODE"

reset:
        native_a8_i16
        lda #$00
        pha
        plb
        stz $0F00
        lda #$00                        ; GSU RAM $70:0010 holds 0
        sta f:$700010
        gsu_copy_wramcode
        stz GSU_SCBR
        lda #$80
        sta GSU_CFGR                    ; IRQ masked
        stz GSU_CLSR
        lda #$01
        sta GSU_PBR                     ; program bank $01
        stz GSU_R15L
        jml start_read_stop

done:
        lda f:$700010
        sta $0F04
        lda #$A5
        sta $0F00
forever:
        bra forever

unused_vector:
        rti

.segment "WRAMCODE"
start_read_stop:
        lda #$18                        ; ROM and RAM to the GSU
        sta GSU_SCMR
        lda #$80
        sta GSU_R15H                    ; GO at $01:8000
        nop
        nop
        lda f:$700010
        sta $0F01
        lda f:$710020
        sta $0F02
        lda $6010
        sta $0F03
        stz GSU_SFRL                    ; GO clear: the GSU stops
        stz GSU_SCMR                    ; RAM and ROM back to the main CPU
        jml done

.segment "GSU"
        .byte $05, $FE                  ; BRA to itself
        .byte $01                       ; NOP (delay slot)

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX BUS  ", $05, unused_vector
