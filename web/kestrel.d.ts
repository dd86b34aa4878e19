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
  /** Every file of the directory after the run. */
  files: Files;
}

export interface ConvertOptions {
  /** The translation mode to write, 0 to 3 (/T48:). */
  mode?: number;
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
  /** `kestrel --info NAME` on the bytes: its text is the result's console. */
  info(bytes: Uint8Array, name?: string): RunResult;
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
