; Stand-in title ROM, bank $00: reset, the NMI and IRQ handlers, the main
; loop, the pad reader and the internal header.
;
; The picture: a mode 1 scene of drifting clouds (BG1) over a brick and water
; strip (BG2) with a ball sprite moved by pad 1; from line 217 down the IRQ
; switches to mode 7 for a rotating floor band. Start pauses (the picture
; dims and freezes). A short tune plays on the sound unit from boot on.
;
; Timing rule: the program waits only for the NMI, for the IRQ (through the
; flag at $D9) and for the sound unit's port replies at boot. Nothing depends
; on how many cycles an instruction takes, so the same pad input gives the
; same memory and picture however the code is costed.
;
; Register widths are given as M/X after each label: M1X0 = 8-bit A,
; 16-bit X and Y. Unless a header says otherwise a routine expects
; DB = $00 and D = $0000 and leaves them so.

.p816
.smart -
.listbytes unlimited

.include "standin.inc"
.include "macros.inc"

.import bg_tiles, bg_tiles_len, obj_tiles, obj_tiles_len
.import bg1_map, bg2_map, palette, m7_pixels, m7_map
.import spc_image, spc_image_len

; Sound program load and start address in audio RAM.
SPC_LOAD = $0200

.segment "BANK00"
.org $8000

; ---------------------------------------------------------------------------
; Reset ($00:8000). Emulation mode on entry; leaves for native mode at once
; and never enables an interrupt before that.
reset:
        sei
        clc
        xce
        rep #$38                ; 16-bit A/X/Y, binary mode
        .a16
        .i16
        ldx #STACK_TOP
        txs
        lda #$0000
        tcd
        sep #$20
        .a8
        lda #$00
        pha
        plb
        jmp boot

; ---------------------------------------------------------------------------
; NMI handler ($00:80F1). Entered with any widths (the entry saves P first and
; then fixes M0X0 for the saves and M1X0 for the body); DB and D are set here.
; Touches: $4210, $4200, $4209/$420A, $2107/$2108, OAM via DMA channel 0,
; CGRAM 0 and 129, $2105, $212C, $2115, $2100, the six uploaders, the
; scroll writer and the pad reader. Saves and restores A, X, Y, DB, D, P.
        place .loword(ENTRY_NMI)
nmi_entry:
        pin $80F1
        php
        rep #$30
        .a16
        .i16
        pha
        phx
        phy
        phb
        phd
        lda #$0000
        tcd
        sep #$20
        .a8
        lda #$00
        pha
        plb
        pin $8103
        lda RDNMI               ; acknowledge
        lda #<SPLIT_LINE        ; interrupt timing, again every frame
        sta VTIMEL
        stz VTIMEH
        lda #NMITIMEN_RUN
        sta NMITIMEN
        lda BG1SC_VAL           ; screen bases from work RAM
        sta BG1SC
        lda BG2SC_VAL
        sta BG2SC
        stz OAMADDL             ; sprites: the whole OAM buffer by DMA
        stz OAMADDH
        stz DMAP0
        lda #$04                ; B-bus $2104
        sta BBAD0
        ldx #OAM_BUF
        stx A1T0L
        stz A1B0
        ldx #OAM_BUF_LEN
        stx DAS0L
        lda #$01
        sta MDMAEN
        stz CGADD               ; backdrop colour
        lda BACKDROP
        sta CGDATA
        lda BACKDROP + 1
        sta CGDATA
        rep #$20
        .a16
        inc NMI_COUNT
        sep #$20
        .a8
        lda #$01                ; the IRQ split left mode 7 on: back to mode 1
        sta BGMODE
        lda #$13                ; BG1, BG2 and sprites
        sta TM
        lda #$81                ; sprite colour 1
        sta CGADD
        lda SPRITE_COLOR
        sta CGDATA
        lda SPRITE_COLOR + 1
        sta CGDATA
        nops_to $8179
        pin $8179
        jsl ENTRY_UPLOAD_A0
        pin $817D
        jsl ENTRY_UPLOAD_A1
        nop
        nop
        pin $8183
        jsl ENTRY_UPLOAD_A2
        pin $8187
        jsl ENTRY_UPLOAD_A3
        lda #$80                ; word writes again for anyone after us
        sta VMAIN
        nops_to $8194
        pin $8194
        jsl ENTRY_UPLOAD_B0
        pin $8198
        jsl ENTRY_UPLOAD_B1
        bra @scroll
        place $81D4
@scroll:
        lda GAME_MODE
        bne nmi_to_tail
        pin $81D9
        jsr .loword(ENTRY_SCROLL)
        pin $81DC
        lda BRIGHTNESS
        sta INIDISP
nmi_pads:
        pin $81E2
        jsr .loword(ENTRY_PADS)
        rep #$30
        .a16
        .i16
        pld
        plb
        ply
        plx
        pla
        plp
        rti
        .a8
nmi_to_tail:
        pin $81EE
        jmp nmi_paused_tail

; ---------------------------------------------------------------------------
; Fixed helpers for tests that enter routines through the guest's own call
; instructions: return stubs and one trampoline per entry point.
        place $8200
return_rts:                     ; $00:8200
        rts
return_rtl:                     ; $00:8201
        rtl
rti_stub:                       ; $00:8202: COP, BRK, ABORT, emulation vectors
        rti
        place $8210
        jsr .loword(ENTRY_NMI)  ; $8210
        rts
        jsr .loword(ENTRY_SCROLL) ; $8214
        rts
        jsr .loword(ENTRY_IRQ)  ; $8218
        rts
        jsr .loword(ENTRY_PADS) ; $821C
        rts
        pin $8220
        jsl ENTRY_UPLOAD_A0     ; $8220
        rts
        jsl ENTRY_UPLOAD_A1     ; $8225
        rts
        jsl ENTRY_UPLOAD_A2     ; $822A
        rts
        jsl ENTRY_UPLOAD_A3     ; $822F
        rts
        jsl ENTRY_UPLOAD_B0     ; $8234
        rts
        jsl ENTRY_UPLOAD_B1     ; $8239
        rts
        pin $823E

; ---------------------------------------------------------------------------
; Main loop logic. Runs at PB = $C0 (the same ROM bytes as bank $00), M1X0,
; DB = $00, D = $0000. Writes only work RAM: the NMI handler moves it to the
; PPU during the next vertical blank.
        place $8240
game_logic:                     ; M1X0
        rep #$20
        .a16
        inc FRAME
        sep #$20
        .a8
        lda PAD_NEW + 1         ; B Y Select Start Up Down Left Right
        and #$10
        beq @no_toggle
        lda GAME_MODE
        eor #$01
        sta GAME_MODE
@no_toggle:
        lda GAME_MODE
        beq @playing
        lda #$01                ; dimmed bottom band while paused
        sta IRQ_INDEX
        rts
@playing:
        jsr choose_split
        jsr move_sprite
        jsr update_scroll
        jsr update_mode7
        jsr update_colour
        jsr queue_clouds
        jsr queue_water
        jsr queue_floor
        jsr queue_lamps
        rts

; The first 64 frames show no band (sub-handler 2), then the mode 7 band (0).
choose_split:                   ; M1X0
        rep #$20
        .a16
        lda FRAME
        cmp #64
        sep #$20
        .a8
        lda #$02
        bcc :+
        lda #$00
:       sta IRQ_INDEX
        rts

move_sprite:                    ; M1X0
        lda PAD_CUR + 1
        bit #$01                ; Right
        beq :+
        inc SPR_X
:       bit #$02                ; Left
        beq :+
        dec SPR_X
:       bit #$04                ; Down
        beq :+
        inc SPR_Y
:       bit #$08                ; Up
        beq :+
        dec SPR_Y
:       lda SPR_Y               ; keep the ball above the band
        cmp #16
        bcs :+
        lda #16
:       cmp #201
        bcc :+
        lda #200
:       sta SPR_Y
        lda SPR_X
        sta OAM_BUF + 0
        lda SPR_Y
        sta OAM_BUF + 1
        rts

update_scroll:                  ; M1X0
        rep #$20
        .a16
        inc SCROLL_BG1H         ; clouds drift a pixel a frame
        lda FRAME
        lsr a
        sta SCROLL_BG2H         ; the ground at half speed
        sep #$20
        .a8
        rts

update_mode7:                   ; M1X0
        inc M7_ANGLE
        rep #$20
        .a16
        lda M7_ANGLE
        and #$00FF
        asl a
        tax
        lda sine_table, x       ; rotation: A = D = cos, B = sin, C = -sin
        sta MODE7_B
        eor #$FFFF
        inc a
        sta MODE7_C
        lda sine_table + 128, x
        sta MODE7_A
        sta MODE7_D
        sep #$20
        .a8
        rts

update_colour:                  ; M1X0: the ball's yellow pulses
        rep #$20
        .a16
        lda FRAME
        lsr a
        lsr a
        and #$000F
        clc
        adc #$0010
        asl a
        asl a
        asl a
        asl a
        asl a
        ora #$101F
        sta SPRITE_COLOR
        sep #$20
        .a8
        rts

; Channel 0, every 8 frames: one BG1 row of clouds (tiles and attributes).
queue_clouds:                   ; M1X0
        lda FRAME
        and #$07
        bne @done
        rep #$20
        .a16
        lda FRAME
        lsr a
        lsr a
        lsr a
        sta SCRATCH0
        and #$000F
        clc
        adc #$0002              ; rows 2 to 17
        asl a
        asl a
        asl a
        asl a
        asl a
        clc
        adc #VRAM_BG1_MAP
        sta CH0 + CH_ADDR
        sep #$20
        .a8
        lda #32
        sta CH0 + CH_LEN
        ldx #$0000
@fill:
        txa
        clc
        adc SCRATCH0
        and #$07
        cmp #$02                ; carry clear: a cloud column
        lda #TILE_CLEAR
        bcs :+
        lda #TILE_CLOUD
:       sta CH0 + CH_LOW, x
        lda #$00
        bcs :+
        lda #$20                ; clouds have priority
:       sta CH0 + CH_HIGH, x
        inx
        cpx #32
        bne @fill
        lda #$01
        sta CH0 + CH_REQ
@done:
        rts

; Channel 1, every 4 frames: the BG2 water row (tiles and attributes).
queue_water:                    ; M1X0
        lda FRAME
        and #$03
        bne @done
        rep #$20
        .a16
        lda #VRAM_BG2_MAP + 24 * 32
        sta CH1 + CH_ADDR
        lda FRAME
        lsr a
        lsr a
        sta SCRATCH0
        sep #$20
        .a8
        lda #32
        sta CH1 + CH_LEN
        ldx #$0000
@fill:
        txa
        clc
        adc SCRATCH0
        and #$01
        clc
        adc #TILE_WATER_A
        sta CH1 + CH_LOW, x
        lda #$04                ; palette 1
        sta CH1 + CH_HIGH, x
        inx
        cpx #32
        bne @fill
        lda #$01
        sta CH1 + CH_REQ
@done:
        rts

; Channel 2, every 2 frames: half a row of the mode 7 map (low bytes only).
queue_floor:                    ; M1X0
        lda FRAME
        and #$01
        bne @done
        rep #$20
        .a16
        lda FRAME
        lsr a
        and #$000F              ; rows 0 to 15
        sta SCRATCH1
        xba
        lsr a                   ; row * 128
        sta CH2 + CH_ADDR
        lda FRAME
        lsr a
        lsr a
        lsr a
        lsr a
        lsr a
        clc
        adc SCRATCH1
        sta SCRATCH0
        sep #$20
        .a8
        lda #64
        sta CH2 + CH_LEN
        ldx #$0000
@fill:
        txa
        lsr a
        lsr a
        lsr a
        clc
        adc SCRATCH0
        and #$03
        sta CH2 + CH_LOW, x
        inx
        cpx #64
        bne @fill
        lda #$01
        sta CH2 + CH_REQ
@done:
        rts

; Channel 3, every frame: twelve lamps on BG2 row 1 showing pad 1's buttons.
queue_lamps:                    ; M1X0
        rep #$20
        .a16
        lda #VRAM_BG2_MAP + 1 * 32 + 2
        sta CH3 + CH_ADDR
        lda PAD_CUR             ; B Y Sel Start Up Down Left Right A X L R
        sta SCRATCH0
        sep #$20
        .a8
        lda #12
        sta CH3 + CH_LEN
        ldx #$0000
@fill:
        rep #$20
        .a16
        asl SCRATCH0            ; next button into carry
        sep #$20
        .a8
        lda #TILE_LAMP_OFF
        bcc :+
        lda #TILE_LAMP_ON
:       sta CH3 + CH_LOW, x
        inx
        cpx #12
        bne @fill
        lda #$01
        sta CH3 + CH_REQ
        rts

; ---------------------------------------------------------------------------
; Main loop ($C0:84AD). M1X0, PB = $C0, interrupts enabled. Runs the logic
; once per frame, then waits for the IRQ of line 216 (flag $D9) and for the
; next NMI.
        place $84AD
main_loop:
        stz IRQ_SEEN
        jsr game_logic
        pin $84B2
wait_split:
        lda IRQ_SEEN            ; A5 D9 F0 FC
        beq wait_split
        pin $84B6
        wai
        bra main_loop

; NMI tail taken while paused: half brightness, then the scroll writer.
; Same widths and registers as the NMI body (M1X0).
        place $84EC
nmi_paused_tail:
        lda BRIGHTNESS
        lsr a
        sta INIDISP
        pin $84F3
        jsr .loword(ENTRY_SCROLL)
        jmp nmi_pads

; ---------------------------------------------------------------------------
; Scroll writer ($00:84FF). M1X0, DB = $00. Writes BG1/BG2 scroll
; ($210D-$2110) and the mode 7 matrix and centre X ($211B-$211F), each a
; write-twice register fed low byte then high byte from the scroll block.
        place .loword(ENTRY_SCROLL)
scroll_writer:
        pin $84FF
        lda SCROLL_BG1H
        sta BG1HOFS
        lda SCROLL_BG1H + 1
        sta BG1HOFS
        lda SCROLL_BG1V
        sta BG1VOFS
        lda SCROLL_BG1V + 1
        sta BG1VOFS
        lda SCROLL_BG2H
        sta BG2HOFS
        lda SCROLL_BG2H + 1
        sta BG2HOFS
        lda SCROLL_BG2V
        sta BG2VOFS
        lda SCROLL_BG2V + 1
        sta BG2VOFS
        lda MODE7_A
        sta M7A
        lda MODE7_A + 1
        sta M7A
        lda MODE7_B
        sta M7B
        lda MODE7_B + 1
        sta M7B
        lda MODE7_C
        sta M7C
        lda MODE7_C + 1
        sta M7C
        lda MODE7_D
        sta M7D
        lda MODE7_D + 1
        sta M7D
        lda MODE7_X
        sta M7X
        lda MODE7_X + 1
        sta M7X
        pin $856B
        rts

; ---------------------------------------------------------------------------
; IRQ sub-handlers, reached through JMP ($0028) from the IRQ entry with M1X0
; and DB = $00. Each reads $4211 (which lowers the IRQ line), makes its split
; write, sets the flag the main loop waits for, and unwinds the entry's saves
; in mirrored order.
irq_band:                       ; 0: mode 7 band with sprites over it
        lda TIMEUP
        lda #$07
        sta BGMODE
        lda #$11
        sta TM
        bra irq_done
irq_dim:                        ; 1: paused: dark band
        lda TIMEUP
        lda #$03
        sta INIDISP
        bra irq_done
irq_plain:                      ; 2: no split
        lda TIMEUP
irq_done:
        lda #$01
        sta a:IRQ_SEEN
        rep #$30
        .a16
        .i16
        plb
        ply
        plx
        pla
        plb
        plp
        rti
        .a8

; ---------------------------------------------------------------------------
; IRQ entry ($00:876C). Any widths on entry. Saves P, DB, A, X, Y and DB
; again, sets DB = $00, turns the byte at $1027 into an index (values above
; 2 count as 0) and jumps through the handler table at $8794 by way of
; $0028/$0029. The sub-handler ends the interrupt.
        place .loword(ENTRY_IRQ)
irq_entry:
        pin $876C
        php
        phb
        rep #$30
        .a16
        .i16
        pha
        phx
        phy
        phb
        pea $0000
        plb
        plb
        pin $8779
        lda IRQ_INDEX
        and #$00FF
        cmp #$0003
        bcc :+
        lda #$0000
:       asl a
        tax
        lda irq_table, x
        sta a:IRQ_VECTOR
        sep #$20
        .a8
        pin $8791
        jmp (IRQ_VECTOR)
irq_table:
        pin $8794
        .word irq_band, irq_dim, irq_plain

; ---------------------------------------------------------------------------
; Boot, continued from reset. M1X0, DB = $00, D = $0000, S = $1FFF,
; interrupts off. Clears work RAM $0000-$1FFF, VRAM and OAM, loads the
; graphics and the palette, sets up the PPU, counts the boot in battery RAM,
; starts the sound program, then enables the NMI, the IRQ of line 216 and
; the automatic pad read and jumps to the main loop at PB = $C0.

; One DMA on channel 0, A bus to B bus.
.macro dma0 mode, bbad, src, len
        lda #mode
        sta DMAP0
        lda #bbad
        sta BBAD0
        ldx #.loword(src)
        stx A1T0L
        lda #^(src)
        sta A1B0
        ldx #.loword(len)
        stx DAS0L
        lda #$01
        sta MDMAEN
.endmacro

boot:                           ; M1X0
        lda #$80
        sta INIDISP             ; forced blank
        stz NMITIMEN
        stz HDMAEN
        ldx #$0000              ; work RAM $0000-$1FFF (the stack is empty)
        stx WMADDL
        stz WMADDH
        dma0 $08, $80, zero_byte, $2000
        lda #$80                ; VRAM, word writes
        sta VMAIN
        ldx #$0000
        stx VMADDL
        dma0 $09, $18, zero_byte, $10000
        ldx #VRAM_BG_CHR
        stx VMADDL
        dma0 $01, $18, bg_tiles, bg_tiles_len
        ldx #VRAM_OBJ_CHR
        stx VMADDL
        dma0 $01, $18, obj_tiles, obj_tiles_len
        ldx #VRAM_BG1_MAP
        stx VMADDL
        dma0 $01, $18, bg1_map, $0800
        ldx #VRAM_BG2_MAP
        stx VMADDL
        dma0 $01, $18, bg2_map, $0800
        ldx #VRAM_M7            ; mode 7 pixels: high bytes
        stx VMADDL
        dma0 $00, $19, m7_pixels, $0100
        stz VMAIN               ; mode 7 map: low bytes
        ldx #VRAM_M7
        stx VMADDL
        dma0 $00, $18, m7_map, $4000
        lda #$80
        sta VMAIN
        stz CGADD
        dma0 $00, $22, palette, $0200

        ldx #$0000              ; sprites: all off screen, priority 3
@oam:   stz OAM_BUF, x
        lda #$F0
        sta OAM_BUF + 1, x
        stz OAM_BUF + 2, x
        lda #$30
        sta OAM_BUF + 3, x
        inx
        inx
        inx
        inx
        cpx #512
        bne @oam

        lda #$01
        sta BGMODE
        lda #$58                ; BG1 map at $5800, 32x32
        sta BG1SC
        sta BG1SC_VAL
        lda #$5C                ; BG2 map at $5C00, 32x32
        sta BG2SC
        sta BG2SC_VAL
        lda #$44                ; BG1 and BG2 tiles at $4000
        sta BG12NBA
        lda #$03                ; 8x8 sprites, tiles at $6000
        sta OBSEL
        lda #$13
        sta TM
        stz M7SEL
        lda #$80                ; mode 7 centre Y = 128
        sta M7Y
        stz M7Y
        rep #$20
        .a16
        lda #$7E8C              ; sky blue
        sta BACKDROP
        lda #$0100              ; mode 7 matrix: identity
        sta MODE7_A
        sta MODE7_D
        lda #$0080
        sta MODE7_X
        lda #$139F
        sta SPRITE_COLOR
        sep #$20
        .a8
        lda #$0F
        sta BRIGHTNESS
        lda #120
        sta SPR_X
        lda #100
        sta SPR_Y
        lda #$02
        sta IRQ_INDEX

        jsr count_boot
        jsr apu_upload

        lda #<SPLIT_LINE
        sta VTIMEL
        stz VTIMEH
        lda #NMITIMEN_RUN
        sta NMITIMEN
        cli
        jml $C00000 + main_loop

; Battery RAM at $70:0000: "TV" and a boot counter. M1X0.
count_boot:
        lda f:$700000
        cmp #'T'
        bne @fresh
        lda f:$700001
        cmp #'V'
        beq @known
@fresh: lda #'T'
        sta f:$700000
        lda #'V'
        sta f:$700001
        lda #$00
        sta f:$700002
@known: lda f:$700002
        inc a
        sta f:$700002
        sta BOOT_COUNT
        rts

; Sound program upload through the boot ROM of the sound unit: wait for its
; ready signature, send one block to SPC_LOAD, then start it there. Every
; wait is for a port value, never for a time. M1X0 on entry and exit.
apu_upload:
        rep #$20
        .a16
@ready: lda APUIO0
        cmp #$BBAA
        bne @ready
        lda #SPC_LOAD
        sta APUIO2
        sep #$20
        .a8
        lda #$01                ; a data block follows
        sta APUIO1
        lda #$CC
        sta APUIO0
@start: cmp APUIO0
        bne @start
        ldx #$0000
@byte:  lda f:spc_image, x
        sta APUIO1
        txa
        sta APUIO0
@echo:  cmp APUIO0
        bne @echo
        inx
        cpx #spc_image_len
        bne @byte
        rep #$20
        .a16
        lda #SPC_LOAD
        sta APUIO2
        sep #$20
        .a8
        stz APUIO1              ; no further block: start the program
        txa
        inc a                   ; a value other than the next index
        bne :+
        inc a
:       sta APUIO0
@run:   cmp APUIO0
        bne @run
        rts

zero_byte:
        .byte $00

; Sine in 8.8 fixed point over 256 steps (a parabola per half wave), with 64
; more entries so that the cosine is the same table 64 steps on.
sine_table:
.repeat 320, n
        .word .loword(((n .mod 256) < 128) * (((n .mod 256) * (128 - (n .mod 256))) / 16) - ((n .mod 256) >= 128) * ((((n .mod 256) - 128) * (256 - (n .mod 256))) / 16))
.endrepeat

; ---------------------------------------------------------------------------
; Pad reader ($00:97BF). M1X0, DB = $00. Copies the last frame's eight pad
; bytes to $1261-$1268, reads $4218-$421F into $1259-$1260 and stores the
; newly pressed bits (new AND NOT previous) in $1269-$1270.
        place .loword(ENTRY_PADS)
read_pads:
        pin $97BF
        ldx #$0000
@next:  lda PAD_CUR, x
        sta PAD_PREV, x
        lda JOY1L, x
        sta PAD_CUR, x
        lda PAD_PREV, x
        eor #$FF
        and PAD_CUR, x
        sta PAD_NEW, x
        inx
        cpx #8
        bne @next
        bra @out
        place $9803
@out:   rts

; ---------------------------------------------------------------------------
; Internal header and vectors.
        place $FFC0
        .byte "HOLLOWMERE STAND-IN  " ; 21 characters
        pin $FFD5
        .byte $20               ; map mode: LoROM
        .byte $02               ; ROM, RAM and battery
        .byte $0A               ; ROM size: 1 MiB
        .byte $03               ; RAM size: 8 KiB
        .byte $01               ; region: North America
        .byte $00               ; maker
        .byte $00               ; version
        pin $FFDC
        .word $FFFF             ; checksum complement, written after linking
        .word $0000             ; checksum, written after linking
        pin $FFE0
        .word $FFFF, $FFFF
        .word rti_stub          ; $FFE4 COP
        .word rti_stub          ; $FFE6 BRK
        .word rti_stub          ; $FFE8 ABORT
        .word nmi_entry         ; $FFEA NMI
        .word $FFFF
        .word irq_entry         ; $FFEE IRQ
        .word $FFFF, $FFFF
        .word rti_stub          ; $FFF4 COP (emulation)
        .word $FFFF
        .word rti_stub          ; $FFF8 ABORT (emulation)
        .word rti_stub          ; $FFFA NMI (emulation)
        .word reset             ; $FFFC RESET
        .word rti_stub          ; $FFFE IRQ/BRK (emulation)
        pin $10000
