/* The built-in font table, linked into the program image as read-only data so no font file
   is read at run time. KELVANE_FONT_TABLE_FILE is set by this library's CMakeLists.txt. */
        .section .rodata.kelvane_font_table, "a"
        .balign 16
        .globl  kelvane_font_table
        .type   kelvane_font_table, @object
kelvane_font_table:
        .incbin KELVANE_FONT_TABLE_FILE
        .globl  kelvane_font_table_end
kelvane_font_table_end:
        .size   kelvane_font_table, kelvane_font_table_end - kelvane_font_table

        .section .note.GNU-stack, "", @progbits
