; Self-checking test program. It runs a list of checks at boot, then keeps
; NMI and a V-IRQ running, and writes its verdicts into work RAM where the
; test that runs it reads them after a number of frames:
;
;   $0F00  $A5 once the boot checks have finished
;   $0F01  interpreter check   $01 pass, $80+n failed at step n
;   $0F02  DMA check           (same codes)
;   $0F03  APU check           (same codes; $90 = timed out at boot)
;   $0F04  IRQ flag check      (same codes; set by the IRQ handler)
;   $0F05  NMI flag check      (same codes; set by the NMI handler)
;   $0F10  NMI count, $0F11 IRQ count, $0F12 wake-ups after WAI (8-bit)
;
; Register widths follow each label: M1X1 = 8-bit A, X and Y.

.p816
.smart -

.include "boot.inc"

RESULT_DONE = $0F00
RESULT_CPU  = $0F01
RESULT_DMA  = $0F02
RESULT_APU  = $0F03
RESULT_IRQ  = $0F04
RESULT_NMI  = $0F05
NMI_COUNT   = $0F10
IRQ_COUNT   = $0F11
WAKE_COUNT  = $0F12
SCRATCH     = $0F20
IRQ_LINE    = 100

PASS = $01

.macro fail_if_ne code, where
        .local ok
        beq ok
        lda #($80 + code)
        sta where
        jmp .ident(.concat(.string(where), "_exit"))
ok:
.endmacro

.segment "CODE"

; ---- reset: emulation mode, leaves for native mode before anything else
reset:
        boot_native
        stz $4200
        jsr check_cpu
        jsr check_dma
        jsr check_apu
        lda #$A5
        sta RESULT_DONE
        ; V-IRQ at line IRQ_LINE, then NMI and the IRQ on.
        lda #IRQ_LINE
        sta $4209
        stz $420A
        lda $4211
        lda #$A0
        sta $4200
        cli
main_loop:
        wai
        inc WAKE_COUNT
        bra main_loop

; ---- interpreter: arithmetic, flags, widths, block move, calls, stack
check_cpu:                      ; M1X1
        clc
        lda #$7F
        adc #$01                ; $80, V and N set, C clear
        php
        cmp #$80
        fail_if_ne 1, RESULT_CPU
        pla
        and #$C1
        cmp #$C0
        fail_if_ne 2, RESULT_CPU
        sed
        sec
        lda #$50
        sbc #$01                ; decimal: $49
        cld
        cmp #$49
        fail_if_ne 3, RESULT_CPU
        sed
        clc
        lda #$19
        adc #$28                ; decimal: $47
        cld
        cmp #$47
        fail_if_ne 4, RESULT_CPU
        rep #$20
        .a16
        clc
        lda #$1234
        adc #$EDCC              ; $0000 with carry out
        sep #$20
        .a8
        bcc @c_fail5
        bne @c_fail5
        bra @c6
@c_fail5:
        lda #$85
        sta RESULT_CPU
        jmp RESULT_CPU_exit
@c6:
        ; Block move of 16 bytes from ROM into $7E:1000, 16-bit indexes.
        rep #$30
        .a16
        .i16
        ldx #.loword(cpu_table)
        ldy #$1000
        lda #15
        .byte $54, $7E, ^cpu_table      ; MVN dst=$7E, src=table bank
        phk
        plb
        sep #$30
        .a8
        .i8
        ldx #0
        lda #0
        clc
cpu_sum:   adc $1000,x
        inx
        cpx #16
        bne cpu_sum
        cmp #$78                ; sum of the table bytes, 8 bits
        fail_if_ne 6, RESULT_CPU
        ; Calls: JSL/RTL and JSR/RTS keep the stack balanced.
        tsx
        stx SCRATCH
        jsl far_add3
        jsr near_double
        cmp #((5 + 3) * 2)
        fail_if_ne 7, RESULT_CPU
        tsx
        cpx SCRATCH
        fail_if_ne 8, RESULT_CPU
        ; XBA, TSB/TRB and the hardware multiplier.
        rep #$20
        .a16
        lda #$12AB
        xba
        cmp #$AB12
        sep #$20
        .a8
        fail_if_ne 9, RESULT_CPU
        lda #$0F
        sta SCRATCH+1
        lda #$30
        tsb SCRATCH+1
        lda #$03
        trb SCRATCH+1
        lda SCRATCH+1
        cmp #$3C
        fail_if_ne 10, RESULT_CPU
        lda #12
        sta $4202
        lda #13
        sta $4203
        nop
        nop
        nop
        nop
        lda $4216
        cmp #156
        fail_if_ne 11, RESULT_CPU
        lda #PASS
        sta RESULT_CPU
RESULT_CPU_exit:
        rts

near_double:                    ; M1X1
        asl a
        rts

; ---- DMA: ROM to work RAM through the WRAM port, then a fixed-source fill
check_dma:                      ; M1X1
        lda #$00
        sta $2181
        lda #$11
        sta $2182
        lda #$00
        sta $2183               ; WRAM $7E:1100
        stz $4300               ; A to B, one register
        lda #$80
        sta $4301               ; WMDATA
        rep #$20
        .a16
        lda #.loword(dma_table)
        sta $4302
        lda #32
        sta $4305
        sep #$20
        .a8
        lda #^dma_table
        sta $4304
        lda #$01
        sta $420B
        ldx #31
dma_cmp:   lda $1100,x
        cmp dma_table,x
        fail_if_ne 1, RESULT_DMA
        dex
        bpl dma_cmp
        rep #$20
        .a16
        lda $4305
        sep #$20
        .a8
        fail_if_ne 2, RESULT_DMA        ; the count ran out
        ; Fixed source: 16 copies of one byte into $7E:1200.
        stz $2181
        lda #$12
        sta $2182
        stz $2183
        lda #$08
        sta $4310
        lda #$80
        sta $4311
        rep #$20
        .a16
        lda #.loword(dma_fill_byte)
        sta $4312
        lda #16
        sta $4315
        sep #$20
        .a8
        lda #^dma_fill_byte
        sta $4314
        lda #$02
        sta $420B
        ldx #15
dma_fill:  lda $1200,x
        cmp #$C3
        fail_if_ne 3, RESULT_DMA
        dex
        bpl dma_fill
        lda $1210
        fail_if_ne 4, RESULT_DMA        ; nothing past the count
        lda #PASS
        sta RESULT_DMA
RESULT_DMA_exit:
        rts

; ---- APU: the boot ROM's handshake, an upload to $0200 and a jump to it.
; The uploaded program answers $5A on port 1 and $A5 on port 2.
check_apu:                      ; M1X1
        rep #$10
        .i16
        ldy #0
@ready: lda $2140
        cmp #$AA
        bne @not_ready
        lda $2141
        cmp #$BB
        beq @go
@not_ready:
        dey
        bne @ready
        bra @timeout
@go:    lda #$00
        sta $2142
        lda #$02
        sta $2143               ; destination $0200
        lda #$01
        sta $2141               ; a transfer follows
        lda #$CC
        sta $2140
        jsr apu_wait_echo       ; port 0 echoes $CC
        bcs @timeout
        ldx #0
@byte:  lda spc_program,x
        sta $2141
        txa
        sta $2140
        jsr apu_wait_echo
        bcs @timeout
        inx
        cpx #(spc_program_end - spc_program)
        bne @byte
        lda #$00
        sta $2142
        lda #$02
        sta $2143               ; entry $0200
        stz $2141               ; no further transfer: jump
        txa
        clc
        adc #2
        sta $2140
        jsr apu_wait_echo
        bcs @timeout
        ldy #0
@reply: lda $2141
        cmp #$5A
        bne @no_reply
        lda $2142
        cmp #$A5
        beq @pass
@no_reply:
        dey
        bne @reply
        lda #$82
        sta RESULT_APU
        bra @out
@pass:  lda #PASS
        sta RESULT_APU
        bra @out
@timeout:
        lda #$90
        sta RESULT_APU
@out:   sep #$10
        .i8
        rts

; Waits until port 0 reads back A; carry set when it never does.
apu_wait_echo:                  ; M1X0
        .i16
        phy
        ldy #0
@w:     cmp $2140
        beq @ok
        dey
        bne @w
        ply
        sec
        rts
@ok:    ply
        clc
        rts
        .i8

; ---- interrupt handlers
nmi:                            ; any widths
        rep #$30
        .a16
        .i16
        pha
        sep #$20
        .a8
        lda $4210               ; read clears the NMI flag: bit 7 set once
        bmi @flag
        lda #$81
        sta RESULT_NMI
        bra @count
@flag:  lda $4210
        bmi @twice
        lda RESULT_NMI
        bne @count
        lda #PASS
        sta RESULT_NMI
        bra @count
@twice: lda #$82
        sta RESULT_NMI
@count: inc NMI_COUNT
        rep #$20
        .a16
        pla
        rti

irq:                            ; any widths
        rep #$30
        .a16
        .i16
        pha
        sep #$20
        .a8
        lda $4211               ; TIMEUP: set once, cleared by the read
        bmi @flag
        lda #$81
        sta RESULT_IRQ
        bra @count
@flag:  lda $4211
        bmi @twice
        lda $4212               ; line IRQ_LINE is not in vertical blank
        bmi @vblank
        lda RESULT_IRQ
        bne @count
        lda #PASS
        sta RESULT_IRQ
        bra @count
@twice: lda #$82
        sta RESULT_IRQ
        bra @count
@vblank:
        lda #$83
        sta RESULT_IRQ
@count: inc IRQ_COUNT
        rep #$20
        .a16
        pla
        rti
        .a8
        .i8

stub_rti:
        rti

far_add3:                       ; M1X1; A = 5 + 3
        lda #5
        clc
        adc #3
        rtl

cpu_table:
        .byte $01, $02, $03, $04, $05, $06, $07, $08
        .byte $09, $0A, $0B, $0C, $0D, $0E, $0F, $00   ; sum $78
dma_table:
        .repeat 32, i
        .byte (i * 7 + 3) & $FF
        .endrepeat
dma_fill_byte:
        .byte $C3

; SPC700: MOV A,#$5A; MOV $F5,A; MOV A,#$A5; MOV $F6,A; BRA *
spc_program:
        .byte $E8, $5A, $C4, $F5, $E8, $A5, $C4, $F6, $2F, $FE
spc_program_end:

.segment "HEADER"
        lorom_header_and_vectors "TOLVANE SELFTEST     ", nmi, irq
