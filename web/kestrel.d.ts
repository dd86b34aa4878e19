// kestrel as a JavaScript module: the same program as the command line,
// run on an in-memory directory.

/** An in-memory directory: file name (relative, "/" between parts) to bytes. */
export type Files = Record<string, Uint8Array>;

/** A command word: text (sent as UTF-8) or bytes (sent as they are). */
export type Word = string | Uint8Array;

export interface RunResult {
  /** The exit code: 0, or the number of the message shown. */
  exit: number;
  /**
   * What the program writes on its console (banner, message) as text: read
   * as UTF-8, except that each byte that starts no UTF-8 sequence (a quoted
   * name's calculator character) shows as that calculator character, 141 as "→".
   */
  console: string;
  /** What it writes on standard error (the message when the target is standard output), read as `console` is. */
  stderr: string;
  /** The /SHELL hand-back: a count byte and the message text; empty when none. */
  handback: Uint8Array;
  /**
   * Every file of the directory after the run, in a record without a
   * prototype, so that any name (`__proto__`, `constructor`) is a file.
   */
  files: Files;
}

/**
 * What convert is asked for. Any other key, a value of another kind, or
 * keys that ask for two different results (`toUtf8` with `fromUtf8`, or
 * with `mode`) is a TypeError that names the key.
 */
export interface ConvertOptions {
  /** The translation mode to write, one of the integers 0 to 3 (/T48:); 0 when left out. */
  mode?: 0 | 1 | 2 | 3;
  /** Write the result as UTF-8 text for an editor (/UTF8). */
  toUtf8?: boolean;
  /** Read the source as UTF-8 text (/FROMUTF8). */
  fromUtf8?: boolean;
  /** The source's file name (default "source.txt"); it shows in messages. */
  name?: string;
}

export interface ConvertResult extends RunResult {
  /** The converted file, or null when the run failed. */
  bytes: Uint8Array | null;
}

export interface Variable {
  /**
   * The name as the calculator shows it: each byte of `nameBytes` as the
   * Unicode character of its calculator character (141 as "→"). For display;
   * a job names the variable by `nameBytes`.
   */
  name: string;
  /** The name's bytes as the APP jobs read them from the "/Var " line (without blanks around it). */
  nameBytes: Uint8Array;
  /** The path of a linked entry's "/Link " line, read as UTF-8. */
  link?: string;
  /** The same path's bytes as written. */
  linkBytes?: Uint8Array;
}

export interface Message {
  /** The message as the program wrote it ("" after a run without one). */
  german: string;
  /** The same in English ("Done." after a successful run). */
  english: string;
  /** What the program added on standard error, in English ("" when nothing). */
  reason: string;
}

/** A variable as info() lists it: a Variable with the size of its body. */
export interface ListedVariable extends Variable {
  /** The bytes of its body in the APP file, up to the next entry (0 for a linked entry). */
  size: number;
}

/** What a file is, as `kestrel --info` says it. */
export interface FileInfo {
  /**
   * "transfer": an HP 48 transfer file (its header at the start, or behind a
   * UTF-8 byte-order mark); "app": an APP file; "capture": no header, and a
   * first line that may be the name an HP 28 printed; "unknown": anything else.
   */
  kind: "transfer" | "app" | "capture" | "unknown";
  /** A transfer file's translation mode; null for every other kind. */
  mode: 0 | 1 | 2 | 3 | null;
  /**
   * The angle mode: a transfer file's A field ("D" when it has none), an
   * APP file's "/Angle " setting as that letter; null otherwise.
   */
  angle: "R" | "D" | "G" | null;
  /** The fraction mark, as `angle` is found; null otherwise. */
  fractionMark: "." | "," | null;
  /** The text is UTF-8 (with a character beyond ASCII, or behind a byte-order mark): read it with fromUtf8. */
  utf8: boolean;
  /**
   * The line (from 1) that a transfer header stands on: a transfer file's
   * own, or for a file of another kind one further down (a mail, say);
   * null when there is none.
   */
  headerLine: number | null;
  /** A capture's first line, the name the HP 28 printed; only for kind "capture". */
  captureName?: string;
  /** An APP file's variables in their order; empty for every other kind. */
  variables: ListedVariable[];
  /** The lines `kestrel --info NAME` shows, each ending in "\n". */
  text: string;
}

/** The three fields of a transfer header, as an editor keeps them beside the text. */
export interface EditorHeader {
  mode: 0 | 1 | 2 | 3;
  angle: "R" | "D" | "G";
  fractionMark: "." | ",";
  /**
   * The line end of the file's lines (outside strings), as `toEditor` found
   * it: a text whose line ends are of one kind throughout, LF alone or CR
   * LF (an editor that normalises them), is saved with this one. Left out,
   * it is CR LF when the text holds one (or no line break at all), else LF.
   */
  lineEnd?: "\r\n" | "\n";
}

/** A transfer file as an editor shows it. */
export interface EditorText {
  /** The file's text with its calculator characters as Unicode ("«", "→", "π"), without the header line. */
  text: string;
  /** The header the file had. */
  header: EditorHeader;
}

export interface Kestrel {
  /**
   * Runs the program once with the command words (as typed after the
   * program's name) on a copy of `files`; every call starts afresh. A
   * string word reaches the program as UTF-8, a Uint8Array word as its bytes
   * exactly (no zero byte), e.g. "/APPDEL:" and a variable's `nameBytes`.
   */
  run(words: Word[], files?: Files): RunResult;
  /** One file converted: source.txt target.txt /T48:mode (and /UTF8, /FROMUTF8). */
  convert(bytes: Uint8Array, options?: ConvertOptions): ConvertResult;
  /**
   * The variables of an APP file in their order, as the APP jobs find them
   * (`link` for a linked entry), or null when the bytes are no APP file.
   */
  variables(bytes: Uint8Array): Variable[] | null;
  /**
   * A variable name typed as Unicode text, as the calculator's bytes for a
   * command word ("→X" as 141 then "X"), the inverse of `Variable.name`;
   * null when it holds a character the calculator lacks, or U+0000.
   */
  nameBytes(text: string): Uint8Array | null;
  /** What the file is, as `kestrel --info NAME` says it ("file" without a name). */
  info(bytes: Uint8Array, name?: string): FileInfo;
  /**
   * A transfer file as Unicode text and its header, for an editor; null when
   * the bytes are no transfer file in the calculator's characters (an APP
   * file, a capture, a text in UTF-8 already).
   */
  toEditor(bytes: Uint8Array): EditorText | null;
  /**
   * The text back in the header's mode, with that header (/FROMUTF8
   * /T48:mode): an unchanged text gives the file it came from as kestrel
   * writes it in its own mode, and so does the same text with every line
   * end made LF, or every one CR LF. The header line ends with the header's
   * `lineEnd`; a header line
   * with more behind its ";" comes back without it. A text with a character the
   * calculator lacks gives `bytes` null and the message (see `message`).
   * A header field missing or out of range is a TypeError naming it.
   */
  fromEditor(text: string, header: EditorHeader): ConvertResult;
  /** A run's message in German (as given), in English, and the program's added reason. */
  message(result: RunResult): Message;
  /** Whether this is the form built with WebAssembly's 128-bit vectors. */
  simd: boolean;
}

export interface LoadOptions {
  /**
   * The form with WebAssembly's vectors (true) or the one without (false);
   * by default the first where the engine has them.
   */
  simd?: boolean;
}

/** Compiles the module; resolves to the functions that run it. */
export function load(options?: LoadOptions): Promise<Kestrel>;
