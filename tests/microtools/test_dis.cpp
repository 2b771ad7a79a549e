// Tests of the disassembler: one word in the assembler's syntax, the marks,
// the labelling and reachability of a store, and the listing.
#include "microtools_test.h"

namespace {

// The canonical text of a word: assembling it and disassembling the word
// gives the same text back (fields at their defaults left out, in the
// disassembler's order). 0x123 is named "target".
TEST(Dis, WordsComeOutInTheirCanonicalText) {
  // Each text must be spelt exactly as the disassembler prints it, since the comparison is of
  // whole strings. An equivalent word with its fields in another order or a default written out
  // would assemble but fail here.
  const char *texts[] = {
      "jmp seq=pop cond=never push from=a", // the all-zero word
      "jmp next=0x000", // a jump to 0 says so
      "jmp next=target cond=!zero",
      "jmp seq=call next=target",
      "jmp seq=ret",
      "jmp seq=cont next=0x456 cond=carry|ovf",
      "jmp next=0x123 cond=never",             // never jumps: no label
      "jmp seq=5 next=0x123 aux pop shift=3 from=io to=9",
      "jmp next=0x000 cond=req|carry|zero|ovf|sign|less|bit7|empty const=0xAB",
      "jmp seq=cont cond=!empty shift=15 const=9",
      "alu fn=or src=dz dst=ramf b=1 const=5",
      "alu fn=subr src=zb dst=ramf b=1",
      "alu fn=or src=za dst=nop a=2 to=ma",
      "alu fn=or src=dz dst=ramf b=3 from=md",
      "alu fn=or src=dz dst=nop from=dispatch seq=jump",
      "alu fn=exnor src=aq dst=ramu a=15 b=15 carry=c sr fill push shift=15 const=0xFF seq=ret aux",
      "alu fn=and src=za dst=qreg a=8 carry=notc pop from=tos to=csrc seq=call next=target",
      "alu fn=add src=aq dst=qreg from=12 to=10 seq=6",
      "alu fn=or src=dz dst=nop pop to=drop",
      "alu fn=notrs src=dq dst=ramqd a=3 carry=one push from=ifuneg seq=pop",
  };
  // The .equ names the address without taking up a word, so texts[i] still lands at address i.
  std::string src = ".equ target, 0x123\n";
  for (const char *t : texts) src += std::string(t) + "\n";
  auto r = assemble(src);
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  // An empty string tells the disassembler that the address has no name, and it then prints the
  // number, as for 0x456 above.
  MicroLabelLookup label = [](unsigned a) { return a == 0x123 ? std::string("target") : std::string(); };
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
    EXPECT_EQ(dis_microword(r->set.word[i], label), texts[i]);
  // Without labels every target is a number.
  EXPECT_EQ(dis_microword(r->set.word[3], nullptr), "jmp seq=call next=0x123");
}

TEST(Dis, MarksForTheStackTheConditionalSourceDispatchAndIllegalCodes) {
  // marks is the complete text expected, with several marks joined by a comma and a space in a
  // fixed order. An empty string means that the word must have none.
  struct Case { const char *text; const char *marks; };
  const Case cases[] = {
      {"jmp", ""},
      {"jmp seq=call next=5", "micro stack"},
      {"jmp seq=ret cond=never", ""}, // never acts
      {"jmp seq=pop cond=zero", "micro stack"},
      {"jmp seq=2", "illegal seq (fatal error 11)"},
      {"jmp seq=6 cond=never", ""},
      {"jmp seq=pop cond=never push from=a", ""},       // an empty PROM location
      {"jmp const=1", "unused bits 13-0 set"},
      {"jmp push", "unused bits 13-0 set"},
      {"jmp from=a", "unused bits 13-0 set"},
      {"alu fn=or src=dz dst=nop from=dispatch seq=call", "dispatch, micro stack"},
      {"alu fn=or src=dz dst=nop seq=ret", "micro stack"},
      {"alu fn=or src=ab dst=nop to=csrc", "conditional source"},
      {"alu fn=or src=ab dst=nop from=9 to=12", "illegal bus source (fatal error 12), illegal bus target (fatal error 13)"},
      {"alu fn=or src=ab dst=nop from=13 to=13", "illegal bus source (fatal error 12)"},
      {"alu fn=or src=ab dst=nop from=14 to=8", ""},
      {"alu fn=or src=ab dst=nop const=0xC9", ""}, // the bus is off: no codes
      {"alu fn=or src=ab dst=nop seq=5", "illegal seq (fatal error 11)"},
  };
  // One instruction per line and no .org, so case i is the word at address i.
  std::string src;
  for (const Case &c : cases) src += std::string(c.text) + "\n";
  auto r = assemble(src);
  // A line that failed to assemble would leave the words out of step with the cases, so the test
  // stops here.
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(microword_mark_text(microword_marks(r->set.word[i])), cases[i].marks) << cases[i].text;
}

// A small program: entries, a call, an unreached word, a gap, mnemonics.
const char *kSmall =
    "        .org 0\n"
    "reset:  jmp next=main\n"
    "        .org 12\n"
    "        jmp seq=ret\n"                                        // 12: timer entry
    "        .org 16\n"
    "main:   jmp seq=call next=sub cond=carry\n"                   // 16
    "        alu fn=or src=dz dst=nop from=dispatch seq=jump\n"    // 17
    "        jmp next=main\n"                                      // 18: unreached
    "        .org 0x20\n"
    "sub:    alu fn=add src=da dst=ramf a=1 b=1 const=1 seq=ret\n" // 0x20
    "op1:    jmp next=0x20 cond=never\n"                           // 0x21: falls through
    "        jmp seq=call next=sub\n"                              // 0x22
    "        jmp next=main\n"                                      // 0x23: the return point
    "        .jt 0..255, reset\n"
    "        .jt 1, op1, LI.1\n"
    "        .jt 2, op1, LI2\n"
    "        .jt 3, sub\n";

TEST(Dis, ReachabilityAndLabelsOfAStore) {
  auto r = assemble(kSmall);
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  auto lb = std::make_unique<MicroStoreLabels>();
  label_micro_store(r->set, *lb);
  // The names main, sub and op1 of the source do not come back. Labels are made from the fixed
  // entries, the jump table with its mnemonics, and the jump targets.
  EXPECT_EQ(lb->label[0], "reset");
  EXPECT_EQ(lb->label[12], "int_timer");
  EXPECT_EQ(lb->label[14], "int_disk");
  // Only jumps and calls lead to 16, so its name is made from the address, in hexadecimal.
  EXPECT_EQ(lb->label[16], "L_010");
  EXPECT_EQ(lb->label[0x20], "op_03"); // a jump-table entry and a call target
  EXPECT_EQ(lb->label[0x21], "LI_1");  // the lowest byte's mnemonic, made a name
  // Word 17 is reached, but only by falling through or returning, and that earns no label.
  EXPECT_EQ(lb->label[17], "");
  // Reached: 0, 12, 14 (zero word) and 15 after it, 16, 17 (after the call
  // whose condition fails and as the return point), 0x20..0x22, and 0x23 only
  // as the return point of a call; not 18.
  for (int a : {0, 12, 14, 15, 16, 17, 0x20, 0x21, 0x22, 0x23}) EXPECT_TRUE(lb->reached[a]) << a;
  // These lie just past words that never fall through: 1 follows a jump, 13 a return, 18 the
  // dispatch and 0x24 a jump.
  for (int a : {1, 11, 13, 18, 19, 0x24}) EXPECT_FALSE(lb->reached[a]) << a;
  EXPECT_EQ(lb->reached_count, 10);
}

TEST(Dis, LabelNamesAreUniqueNames) {
  // make_unique zeroes the set, so the bytes from 7 up all point to address 0. That address has
  // the name "reset", which the first mnemonic then collides with.
  auto set = std::make_unique<MicroSet>();
  // One mnemonic for each naming rule: a name already taken, a leading digit, a duplicate pair, a
  // character not allowed in names, and no mnemonic at all.
  const char *mn[] = {"reset", "2ND", "ADD", "ADD", "a+b", ""};
  for (int b = 0; b < 6; ++b) {
    set->jt[b] = static_cast<uint16_t>(0x100 + b);
    set->mnemonic[b] = mn[b];
  }
  // Byte 1 already names 0x101, and the lowest byte wins, so LATER must not show up as its label.
  set->jt[6] = 0x101;                  // a second byte for 0x101
  set->mnemonic[6] = "LATER";
  // Jump targets are absolute, so the words can be assembled at 0 and 1 and copied to 0x200 and
  // 0x201 unchanged.
  auto words = assemble("jmp next=0x105\njmp next=0x300\n");
  set->word[0x200] = words->set.word[0];
  set->word[0x201] = words->set.word[1];
  auto lb = std::make_unique<MicroStoreLabels>();
  label_micro_store(*set, *lb);
  EXPECT_EQ(lb->label[0x100], "reset_2");
  EXPECT_EQ(lb->label[0x101], "_2ND");
  EXPECT_EQ(lb->label[0x102], "ADD");
  EXPECT_EQ(lb->label[0x103], "ADD_2");
  EXPECT_EQ(lb->label[0x104], "a_b");
  // Word 0x200 jumps here too, but the name from the jump table takes precedence over one of the
  // L_ form that 0x300 gets.
  EXPECT_EQ(lb->label[0x105], "op_05");
  EXPECT_EQ(lb->label[0x300], "L_300");
}

TEST(Dis, ListingOfASmallProgram) {
  auto r = assemble(kSmall);
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  const std::string listing = listing_of(r->set);
  std::string jt;
  // kSmall first points all 256 bytes at reset and then overrides 1 to 3, so just those three
  // lines differ. Byte 2 shares the label LI_1 with byte 1 but keeps its own mnemonic LI2.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) {
    char line[128];
    const char *entry = b == 1 ? ".jt 0x01, LI_1, LI.1                    ; 0x01 -> 0x021 -> LI_1"
                        : b == 2 ? ".jt 0x02, LI_1, LI2                     ; 0x02 -> 0x021 -> LI_1"
                        : b == 3 ? ".jt 0x03, op_03                         ; 0x03 -> 0x020 -> op_03"
                                 : nullptr;
    if (entry)
      std::snprintf(line, sizeof line, "        %s\n", entry);
    else
      std::snprintf(line, sizeof line,
                    "        .jt 0x%02X, reset                         ; 0x%02X -> 0x000 -> reset\n", b, b);
    jt += line;
  }
  // Zero words are folded into a comment and the next word gets an .org, so addresses survive
  // reassembly. The zero word at 0x00E is still printed, as it carries a label, while 0x00F is
  // reached but has none and is left out. The last gap runs from 0x024 to 0xFFF, 4096 - 36 = 4060
  // words.
  EXPECT_EQ(listing,
            "; test\n"
            "\n; Jump table: Mcode byte -> entry address -> name\n" +
                jt +
                "\n; Microcode\n"
                "        .org 0x000\n"
                "reset:\n"
                "        jmp next=L_010                                          ; 000 0108073000\n"
                "        ; 0x001-0x00B: 11 all-zero word(s) left out\n"
                "        .org 0x00C\n"
                "int_timer:\n"
                "        jmp seq=ret                                             ; 00C 0008013000 micro stack\n"
                "        ; 0x00D-0x00D: 1 all-zero word(s) left out\n"
                "        .org 0x00E\n"
                "int_disk:\n"
                "        jmp seq=pop cond=never push from=a                      ; 00E 0000000000\n"
                "        ; 0x00F-0x00F: 1 all-zero word(s) left out\n"
                "        .org 0x010\n"
                "L_010:\n"
                "        jmp seq=call next=op_03 cond=carry                      ; 010 0202033000 micro stack\n"
                "        alu fn=or src=dz dst=nop from=dispatch seq=jump         ; 011 2FE0076003 dispatch\n"
                "        jmp next=L_010                                          ; 012 0108073000 unreached\n"
                "        ; 0x013-0x01F: 13 all-zero word(s) left out\n"
                "        .org 0x020\n"
                "op_03:\n"
                "        alu fn=add src=da dst=ramf a=1 b=1 const=1 seq=ret      ; 020 62E2217001 micro stack\n"
                "LI_1:\n"
                "        jmp next=0x020 cond=never                               ; 021 0200073000\n"
                "        jmp seq=call next=op_03                                 ; 022 0208033000 micro stack\n"
                "        jmp next=L_010                                          ; 023 0108073000\n"
                "        ; 0x024-0xFFF: 4060 all-zero word(s) left out\n");
}

TEST(Dis, APartOfTheStoreStillAssembles) {
  auto r = assemble(kSmall);
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  auto lb = std::make_unique<MicroStoreLabels>();
  label_micro_store(r->set, *lb);
  // Both bounds are inclusive, so the part holds 17 addresses, from main to the single word of
  // sub.
  const std::string part = dis_listing(r->set, *lb, 0x10, 0x20, "part");
  // The jump table still refers to reset and LI_1, whose words are outside the part. Without an
  // .equ for each the text would not assemble.
  EXPECT_NE(part.find("        .equ reset, 0x000\n"), std::string::npos) << part;
  EXPECT_NE(part.find("        .equ LI_1, 0x021\n"), std::string::npos) << part;
  // The blank after ret and the leading jmp keep this from matching the alu word at 0x20, which
  // also returns and does belong to the part.
  EXPECT_EQ(part.find("jmp seq=ret "), std::string::npos) << part; // 12 is outside
  EXPECT_EQ(part.find("; 021 "), std::string::npos) << part;
  auto back = assemble(part);
  ASSERT_TRUE(back->errors.empty()) << errors_of(*back) << part;
  // Inside the range the words must come back bit for bit, including the zero ones left out of the
  // listing. Everywhere else the store must stay zero.
  for (int a = 0; a < MICRO_CODE_SIZE; ++a)
    EXPECT_EQ(back->set.word[a], a >= 0x10 && a <= 0x20 ? r->set.word[a] : 0u) << a;
  // The jump table is listed in full whatever range of words is asked for, so all of its entries
  // must survive.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) EXPECT_EQ(back->set.jt[b], r->set.jt[b]) << b;
}

} // namespace
