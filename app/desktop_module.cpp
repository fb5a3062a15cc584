// The modules' bytes, compiled into the program as they are (see desktop_loader.cpp). The build names the
// files, with their debugging information taken out, in METERLY_DESKTOP_MODULE and METERLY_POPOVER_MODULE.
#define METERLY_CARRY(name, file)                 \
  __asm__(".section .rodata." #name ",\"a\",@progbits\n" \
          ".balign 64\n"                           \
          ".globl " #name "_start\n"               \
          ".hidden " #name "_start\n"              \
          #name "_start:\n"                        \
          ".incbin \"" file "\"\n"                \
          ".globl " #name "_end\n"                 \
          ".hidden " #name "_end\n"                \
          #name "_end:\n"                          \
          ".previous\n")

METERLY_CARRY(meterly_desktop_module, METERLY_DESKTOP_MODULE);
METERLY_CARRY(meterly_popover_module, METERLY_POPOVER_MODULE);
