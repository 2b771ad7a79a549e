MODULE Hello;
  (* A Modula-2 program as the Lilith would have held it. The demo
     firmware cannot run it; type shows it as text. *)
  FROM Terminal IMPORT WriteString, WriteLn;
BEGIN
  WriteString("Hello from the Lilith");
  WriteLn
END Hello.
