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
.import __WRAMCODE_LOAD__, __WRAMCODE_RUN__, __WRAMCODE_SIZE__

GSU_R15L = $301E
GSU_R15H = $301F
GSU_SFRL = $3030
GSU_PBR  = $3034
GSU_CFGR = $3037
GSU_SCBR = $3038
GSU_CLSR = $3039
GSU_SCMR = $303A

.segment "CODE"

reset:
        sei
        clc
        xce
        rep #$18
        .i16
        sep #$20
        .a8
        ldx #$1FFF
        txs
        lda #$00
        pha
        plb
        stz $0F00
        lda #$00                        ; GSU RAM $70:0010 holds 0
        sta f:$700010
        ldx #$0000
@load:  lda __WRAMCODE_LOAD__,x
        sta __WRAMCODE_RUN__,x
        inx
        cpx #__WRAMCODE_SIZE__
        bne @load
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
        .byte "TOLVANE SUPERFX BUS  "   ; 21 bytes
        .byte $20                       ; LoROM
        .byte $15                       ; SuperFX with RAM and battery
        .byte $06                       ; 64 KiB
        .byte $05                       ; 32 KiB RAM
        .byte $01                       ; region
        .byte $01                       ; maker
        .byte $00                       ; version
        .word $0000, $0000              ; complement, checksum
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, reset, unused_vector
