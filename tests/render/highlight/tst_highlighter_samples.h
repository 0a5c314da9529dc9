/*
 * Keeps a fixed table of short programs, each paired with the tag of its language, and hands it
 * out through one accessor. The list is built on the first call and the same object is returned by
 * later ones, so callers share it and can only read it. Tags and texts are plain C strings in the
 * program's constant data, which a caller wraps in a QString where Qt needs one.
 */
#pragma once
// One short program per language: keyword, string, comment, number, function name and type
// in each, for the tests and the sample picture.
#include <QList>
#include <QString>

// An aggregate filled by position, tag first and text second. Both fields have the same type, so a
// row with the two swapped would still compile.
struct CodeSample {
    // Lower-case tag, different in each row. It points to a string literal, so copies of the
    // struct stay valid without owning anything.
    const char *language;
    // The whole program as one string with real line breaks, and tabs in the Go text. Each text
    // ends with a line break, so its last line is complete like the others.
    const char *code;
};

// Being inline, the function may be defined in several source files that include this header, and
// its static list is still a single object for the whole program.
inline const QList<CodeSample> &codeSamples()
{
    // A local static is initialised when control first reaches it, and the language makes that
    // step safe between threads. A new language needs just one more row here.
    static const QList<CodeSample> samples = {
        {"python", "# compute totals\n@dataclass\nclass Order(Base):\n    def total(self, rate: float = 0.2) -> int:\n        \"\"\"Sum of the\n        line items.\"\"\"\n        return len(self.items) * 42 + True\n"},
        {"javascript", "// greet someone\nconst answer = 42;\nfunction greet(name) {\n  return `Hello ${name}` + 'x';\n}\nclass Foo extends Bar {}\n/* multi\n   line */\n"},
        {"typescript", "interface Point { x: number; y: string }\nfunction dist(p: Point): number {\n  // comment\n  return Math.sqrt(p.x * 2);\n}\nconst s = \"str\";\n"},
        {"tsx", "const App = (props: Props) => {\n  return <div className=\"a\">{props.n + 1}</div>;\n};\n// done\n"},
        {"bash", "#!/bin/bash\n# list files\nfor f in *.txt; do\n  echo \"file: $f\" 42\ndone\nfunction run() { ls -la; }\n"},
        {"c", "#include <stdio.h>\n/* entry */\nint main(int argc, char **argv) {\n    printf(\"%d\\n\", 42);\n    return 0;\n}\n"},
        {"cpp", "#include <vector>\n// sum\ntemplate <typename T>\nclass Box { public: T value; };\nint sum(const std::vector<int> &v) {\n    auto s = 0; for (int x : v) s += x; return s * 42;\n}\nconst char *s = \"text\";\n"},
        {"csharp", "using System;\n// entry\npublic class Program {\n    public static int Main(string[] args) {\n        Console.WriteLine(\"hi\");\n        return 42;\n    }\n}\n"},
        {"java", "import java.util.List;\n// entry\npublic class Main {\n    public static void main(String[] args) {\n        System.out.println(\"hi\" + 42);\n    }\n}\n"},
        {"go", "package demo\n\nimport \"fmt\"\n\n// main entry\nfunc main() {\n\tx := 42\n\tfmt.Println(\"hi\", x)\n}\n"},
        {"rust", "use std::fmt;\n/// A point\n#[derive(Debug)]\nstruct Point { x: i32 }\nfn main() {\n    let p = Point { x: 42 }; // make\n    println!(\"{:?}\", p);\n}\n"},
        {"kotlin", "// entry\nfun main(args: Array<String>) {\n    val x: Int = 42\n    println(\"hi $x\")\n}\nclass Foo(val n: Int)\n"},
        {"swift", "import Foundation\n// greet\nfunc greet(name: String) -> String {\n    let n = 42\n    return \"Hello \\(name)\"\n}\nclass Foo {}\n"},
        {"ruby", "# greet\nclass Greeter\n  def hello(name)\n    puts \"Hello #{name}\" if 42 > 1\n  end\nend\n"},
        {"php", "<?php\n// greet\nfunction greet(string $name): string {\n    return \"Hello \" . $name . 42;\n}\nclass Foo {}\n"},
        {"sql", "-- all users\nSELECT id, name FROM users WHERE age > 42 AND name = 'bob';\nCREATE TABLE t (id INTEGER PRIMARY KEY);\n"},
        {"html", "<!-- page -->\n<div class=\"box\" id=\"x\">\n  <p>Hello</p>\n  <script>let n = 42;</script>\n</div>\n"},
        {"xml", "<?xml version=\"1.0\"?>\n<!-- note -->\n<note lang=\"en\">\n  <to>Tove</to>\n</note>\n"},
        {"css", "/* theme */\nbody .box #id > p {\n  color: #ff0000;\n  margin: 42px;\n  font-family: \"Noto\";\n}\n@media screen { a:hover { color: red; } }\n"},
        {"json", "{\n  \"name\": \"quorlin\",\n  \"count\": 42,\n  \"ok\": true,\n  \"none\": null\n}\n"},
        {"yaml", "# config\nname: quorlin\ncount: 42\nitems:\n  - \"a\"\n  - true\n"},
        {"toml", "# config\n[package]\nname = \"quorlin\"\nversion = 42\nok = true\n"},
        {"markdown", "# Title\n\nSome **bold** and *em* and `code`.\n\n- item\n- [link](http://x.y)\n\n```python\ndef f(): return 42\n```\n"},
        {"lua", "-- greet\nlocal function greet(name)\n  print(\"hi \" .. name, 42)\n  return true\nend\n"},
        {"r", "# mean\nf <- function(x, n = 42) {\n  mean(x) + n\n}\nprint(\"hi\")\nTRUE\n"},
        {"scala", "// entry\nobject Main {\n  def main(args: Array[String]): Unit = {\n    val x: Int = 42\n    println(\"hi\")\n  }\n}\n"},
        {"dart", "// entry\nvoid main() {\n  var x = 42;\n  print('hi $x');\n}\nclass Foo extends Bar {}\n"},
        {"haskell", "-- square\nsquare :: Int -> Int\nsquare x = x * 42\nmain = putStrLn \"hi\"\n"},
        {"latex", "% preamble\n\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n\\section{Intro}\nText $x^2 + 42$ here.\n\\end{document}\n"},
    };
    // The reference stays valid until the program's statics are destroyed at exit, so callers may
    // iterate over it without a copy.
    return samples;
}
