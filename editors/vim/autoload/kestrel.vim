" The work of the kestrel plugin: reading through `kestrel - /UTF8`,
" writing through `kestrel - FILE /FROMUTF8 /T48:n`, listing and
" extracting APP variables with `kestrel --info` and `/EPPn:`.

let s:save_cpo = &cpo
set cpo&vim

function! s:program() abort
  return get(g:, 'kestrel_program', 'kestrel')
endfunction

" The program as a shell word.
function! s:kestrel() abort
  return shellescape(s:program())
endfunction

" Whether the program can be run; said once a session when it cannot, as a
" file that opens as raw bytes would otherwise go unexplained.
function! s:found() abort
  if executable(s:program())
    return 1
  endif
  if !get(s:, 'told_missing', 0)
    let s:told_missing = 1
    echohl WarningMsg
    echomsg printf('kestrel: the program "%s" was not found; put it on the PATH or set g:kestrel_program to its path', s:program())
    echohl None
  endif
  return 0
endfunction

" The first bytes of the file on disk: a transfer header ("%%HP:" after
" blanks) or the "//" an APP file begins with.
function! kestrel#looks_like(file) abort
  if !filereadable(a:file)
    return 0
  endif
  for line in readfile(a:file, 'b', 8)
    if line =~# '^\s*$'
      continue
    endif
    return line =~# '^\s*%%HP:' || line =~# '^//'
  endfor
  return 0
endfunction

" What --info says of the file: ['transfer', mode, angle, fraction mark],
" ['app'], or [] for anything else (a text in UTF-8 already among them).
function! s:kind(file) abort
  let lines = systemlist(s:kestrel() . ' --info ' . shellescape(a:file) . ' 2>/dev/null')
  if v:shell_error != 0 || empty(lines)
    return []
  endif
  let m = matchlist(lines[0], ': transfer file, mode \(\d\), angle \(\a\), fraction mark \([.,]\)\(, text in UTF-8\)\=')
  if !empty(m)
    return empty(m[4]) ? ['transfer', str2nr(m[1]), m[2], m[3]] : []
  endif
  return lines[0] =~# ': APP file' ? ['app'] : []
endfunction

" Runs a command; [status, standard output, standard error].
function! s:run(command, input) abort
  let err = tempname()
  let out = a:input is v:null ? system(a:command . ' 2>' . shellescape(err))
        \ : system(a:command . ' 2>' . shellescape(err), a:input)
  let status = v:shell_error
  let errors = filereadable(err) ? readfile(err) : []
  call delete(err)
  return [status, out, errors]
endfunction

" The buffer's text from the program's UTF-8 form: its header line goes to
" the status line, the rest into the buffer, line ends kept aside.
function! s:fill(text) abort
  let lines = split(a:text, "\n", 1)
  let b:kestrel_final_eol = len(lines) > 1 && lines[-1] ==# ''
  if b:kestrel_final_eol
    call remove(lines, -1)
  endif
  let b:kestrel_crlf = len(lines) > 0 && lines[0] =~# "\r$"
  call remove(lines, 0)
  call map(lines, 'substitute(v:val, "\r$", "", "")')
  let levels = &undolevels
  setlocal undolevels=-1
  silent %delete _
  call setline(1, empty(lines) ? [''] : lines)
  let &l:undolevels = levels
  setlocal fileencoding=utf-8 fileformat=unix nomodified
endfunction

function! s:header_text() abort
  return printf('T(%d)A(%s)F(%s)', b:kestrel_mode, b:kestrel_angle, b:kestrel_fraction)
endfunction

" For the status line: the mode, angle and fraction mark the buffer is written in.
function! kestrel#status() abort
  return exists('b:kestrel_mode') ? 'kestrel ' . s:header_text() : ''
endfunction

function! s:as_transfer(mode, angle, fraction) abort
  let b:kestrel_mode = a:mode
  let b:kestrel_angle = a:angle
  let b:kestrel_fraction = a:fraction
  setlocal statusline=%<%f\ %h%m%r[%{kestrel#status()}]%=%-14.(%l,%c%V%)\ %P
  augroup kestrel_buffer
    autocmd! * <buffer>
    autocmd BufWriteCmd <buffer> call kestrel#write(expand('<afile>:p'))
  augroup END
  command! -buffer -nargs=* KestrelMode call kestrel#mode(<f-args>)
endfunction

function! kestrel#open(file) abort
  if !s:found()
    return
  endif
  let kind = s:kind(a:file)
  if empty(kind)
    return
  endif
  if kind[0] ==# 'app'
    call s:list(a:file)
    return
  endif
  let [status, out, errors] = s:run(s:kestrel() . ' - /UTF8 <' . shellescape(a:file), v:null)
  if status != 0
    echohl WarningMsg | echomsg join(filter(errors, 'v:val =~# "^kestrel:"'), ' ') | echohl None
    return
  endif
  call s:fill(out)
  call s:as_transfer(kind[1], kind[2], kind[3])
  " With one window vim shows no status line unless 'laststatus' is 2: the
  " mode is said once the file's own message is out, not beside it, which
  " would ask for Enter.
  if &laststatus == 0 || (&laststatus == 1 && winnr('$') == 1)
    let buffer = bufnr('%')
    call timer_start(0, {-> bufnr('%') == buffer ? s:show_mode() : 0})
  endif
endfunction

function! s:show_mode() abort
  echomsg 'kestrel ' . s:header_text() . ', written back so (:KestrelMode to change)'
endfunction

" :KestrelMode 3 [angle] [fraction mark]: what the next write uses;
" without arguments, what it is.
function! kestrel#mode(...) abort
  if a:0 == 0
    call s:show_mode()
    return
  endif
  let mode = a:1
  let rest = a:000[1:]
  if mode !~# '^[0-3]$' || (len(rest) > 0 && rest[0] !~# '^[RDG]$') || (len(rest) > 1 && rest[1] !~# '^[.,]$') || len(rest) > 2
    echohl ErrorMsg | echomsg 'kestrel: KestrelMode takes a mode 0 to 3, then an angle R, D or G and a fraction mark . or ,' | echohl None
    return
  endif
  let b:kestrel_mode = str2nr(mode)
  let b:kestrel_angle = len(rest) > 0 ? rest[0] : b:kestrel_angle
  let b:kestrel_fraction = len(rest) > 1 ? rest[1] : b:kestrel_fraction
  setlocal modified
  redrawstatus
endfunction

" The buffer as the UTF-8 text /FROMUTF8 reads: a header in mode 1, whose
" reading takes a string's CR LF as its line break, as the buffer's lines
" are joined. The program replaces the file only once the whole result
" exists; a refused write leaves it as it was.
function! kestrel#write(file) abort
  let eol = b:kestrel_crlf ? "\r\n" : "\n"
  let text = printf('%%%%HP: T(1)A(%s)F(%s);', b:kestrel_angle, b:kestrel_fraction) . eol
        \ . join(getline(1, '$'), eol) . (b:kestrel_final_eol ? eol : '')
  let [status, out, errors] = s:run(s:kestrel() . ' - ' . shellescape(a:file) . ' /FROMUTF8 /T48:' . b:kestrel_mode, text)
  if status != 0
    let said = filter(copy(errors), 'v:val =~# "^kestrel:"')
    let message = filter(split(out, "\n"), 'v:val =~# "\\S"')
    echohl ErrorMsg
    for line in empty(said) ? message[-1:] : said
      echomsg s:about_buffer(line, a:file)
    endfor
    echomsg printf('kestrel: "%s" not written', fnamemodify(a:file, ':~:.'))
    echohl None
    return
  endif
  if a:file ==# expand('%:p')
    setlocal nomodified
  endif
  echomsg printf('"%s" written in mode %d', fnamemodify(a:file, ':~:.'), b:kestrel_mode)
endfunction

" kestrel's line about the text it was given ("-", a line counted with the
" header line sent before the buffer's) as one about the file and the
" buffer's line; the byte offset, which counts that header too, left out.
function! s:about_buffer(line, file) abort
  let name = fnamemodify(a:file, ':~:.')
  let m = matchlist(a:line, '^kestrel: -: line \(\d\+\)\%(, byte offset \d\+\)\=\(.*\)$')
  if !empty(m)
    return printf('kestrel: %s: line %d%s', name, str2nr(m[1]) - 1, m[2])
  endif
  return substitute(a:line, '^kestrel: -:', 'kestrel: ' . escape(name, '\&') . ':', '')
endfunction

" Lines of the calculator's bytes (names in an APP file) as Unicode, as
" kestrel reads a text in mode 0; the lines as they are if it cannot.
function! s:unicode(lines) abort
  let [status, out, errors] = s:run(s:kestrel() . ' - /UTF8', "%%HP: T(0)A(D)F(.);\n" . join(a:lines, "\n") . "\n")
  let shown = split(out, "\n", 1)[1:-2]
  return status == 0 && len(shown) == len(a:lines) ? shown : a:lines
endfunction

" A typed name as the calculator's bytes (→ as 141), as the APP jobs match
" names; '' when the calculator lacks one of its characters.
function! s:name_bytes(name) abort
  if a:name !~# '[^\x01-\x7f]'
    return a:name
  endif
  let [status, out, errors] = s:run(s:kestrel() . ' - /FROMUTF8 /T48:0', "%%HP: T(0)A(D)F(.);\n" . a:name)
  if status != 0
    echohl ErrorMsg | echomsg printf('kestrel: no variable can be named "%s": the calculator lacks one of its characters', a:name) | echohl None
    return ''
  endif
  return join(split(out, "\n", 1)[1:], "\n")
endfunction

" An APP file: its --info lines, read-only, each variable to extract with
" :KestrelExtract.
function! s:list(file) abort
  let lines = systemlist(s:kestrel() . ' --info ' . shellescape(fnamemodify(a:file, ':.')))
  let levels = &undolevels
  setlocal undolevels=-1 modifiable noreadonly
  silent %delete _
  call setline(1, lines[:0] + s:unicode(lines[1:]))
  let &l:undolevels = levels
  setlocal nomodified nomodifiable readonly buftype=nowrite
  let b:kestrel_app = a:file
  " The variable lines: two blanks, the name padded to the widest, two
  " blanks, its size or link.
  let b:kestrel_variables = {}
  for n in range(2, len(lines))
    let name = matchstr(lines[n - 1], '^  \zs.\{-}\ze  \+\(\d\+ bytes\=\|linked to .*\)$')
    if name !=# ''
      let b:kestrel_variables[n] = name
    endif
  endfor
  command! -buffer -nargs=? KestrelExtract call kestrel#extract(<q-args>)
endfunction

" :KestrelExtract [name]: the variable (by default the one on the cursor's
" line) in a new buffer, as Unicode, to be written as a transfer file in mode 3.
function! kestrel#extract(name) abort
  let name = a:name !=# '' ? s:name_bytes(a:name) : get(b:kestrel_variables, line('.'), '')
  if name ==# ''
    if a:name ==# ''
      echohl ErrorMsg | echomsg 'kestrel: no variable on this line; :KestrelExtract NAME' | echohl None
    endif
    return
  endif
  let app = b:kestrel_app
  let [status, out, errors] = s:run(s:kestrel() . ' ' . shellescape(app) . ' - ' . shellescape('/EPP3:' . name) . ' /UTF8', v:null)
  if status != 0
    echohl ErrorMsg | echomsg join(filter(errors, 'v:val =~# "^kestrel:"'), ' ') | echohl None
    return
  endif
  let m = matchlist(split(out, "\n", 1)[0], 'A(\(\a\))F(\([.,]\))')
  let shown = s:unicode([name])[0]
  execute 'new' fnameescape(fnamemodify(app, ':h') . '/' . substitute(shown, '[^A-Za-z0-9._-]\+', '_', 'g') . '.txt')
  call s:fill(out)
  call s:as_transfer(3, empty(m) ? 'D' : m[1], empty(m) ? '.' : m[2])
  setlocal modified
endfunction

let &cpo = s:save_cpo
unlet s:save_cpo
