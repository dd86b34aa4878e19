" The work of the kestrel plugin: reading through `kestrel - /UTF8`,
" writing through `kestrel - FILE /FROMUTF8 /T48:n`, listing and
" extracting APP variables with `kestrel --info` and `/EPPn:`.

let s:save_cpo = &cpo
set cpo&vim

function! s:program() abort
  return get(g:, 'kestrel_program', 'kestrel')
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
  let lines = systemlist(s:program() . ' --info ' . shellescape(a:file) . ' 2>/dev/null')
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
  command! -buffer -nargs=+ KestrelMode call kestrel#mode(<f-args>)
endfunction

function! kestrel#open(file) abort
  let kind = s:kind(a:file)
  if empty(kind)
    return
  endif
  if kind[0] ==# 'app'
    call s:list(a:file)
    return
  endif
  let [status, out, errors] = s:run(s:program() . ' - /UTF8 <' . shellescape(a:file), v:null)
  if status != 0
    echohl WarningMsg | echomsg join(filter(errors, 'v:val =~# "^kestrel:"'), ' ') | echohl None
    return
  endif
  call s:fill(out)
  call s:as_transfer(kind[1], kind[2], kind[3])
endfunction

" :KestrelMode 3 [angle] [fraction mark]: what the next write uses.
function! kestrel#mode(mode, ...) abort
  if a:mode !~# '^[0-3]$' || (a:0 > 0 && a:1 !~# '^[RDG]$') || (a:0 > 1 && a:2 !~# '^[.,]$') || a:0 > 2
    echohl ErrorMsg | echomsg 'kestrel: KestrelMode takes a mode 0 to 3, then an angle R, D or G and a fraction mark . or ,' | echohl None
    return
  endif
  let b:kestrel_mode = str2nr(a:mode)
  let b:kestrel_angle = a:0 > 0 ? a:1 : b:kestrel_angle
  let b:kestrel_fraction = a:0 > 1 ? a:2 : b:kestrel_fraction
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
  let [status, out, errors] = s:run(s:program() . ' - ' . shellescape(a:file) . ' /FROMUTF8 /T48:' . b:kestrel_mode, text)
  if status != 0
    let said = filter(copy(errors), 'v:val =~# "^kestrel:"')
    let message = filter(split(out, "\n"), 'v:val =~# "\\S"')
    echohl ErrorMsg
    echomsg 'kestrel: not written: ' . join(empty(said) ? message[-1:] : said, ' ')
    echohl None
    return
  endif
  if a:file ==# expand('%:p')
    setlocal nomodified
  endif
  echomsg printf('"%s" written in mode %d', fnamemodify(a:file, ':~:.'), b:kestrel_mode)
endfunction

" An APP file: its --info lines, read-only, each variable to extract with
" :KestrelExtract.
function! s:list(file) abort
  let lines = systemlist(s:program() . ' --info ' . shellescape(fnamemodify(a:file, ':.')))
  let levels = &undolevels
  setlocal undolevels=-1 modifiable noreadonly
  silent %delete _
  call setline(1, lines)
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
  let name = a:name !=# '' ? a:name : get(b:kestrel_variables, line('.'), '')
  if name ==# ''
    echohl ErrorMsg | echomsg 'kestrel: no variable on this line; :KestrelExtract NAME' | echohl None
    return
  endif
  let app = b:kestrel_app
  let [status, out, errors] = s:run(s:program() . ' ' . shellescape(app) . ' - ' . shellescape('/EPP3:' . name) . ' /UTF8', v:null)
  if status != 0
    echohl ErrorMsg | echomsg join(filter(errors, 'v:val =~# "^kestrel:"'), ' ') | echohl None
    return
  endif
  let m = matchlist(split(out, "\n", 1)[0], 'A(\(\a\))F(\([.,]\))')
  execute 'new' fnameescape(fnamemodify(app, ':h') . '/' . substitute(name, '[^A-Za-z0-9._-]\+', '_', 'g') . '.txt')
  call s:fill(out)
  call s:as_transfer(3, empty(m) ? 'D' : m[1], empty(m) ? '.' : m[2])
  setlocal modified
endfunction

let &cpo = s:save_cpo
unlet s:save_cpo
