" kestrel: HP 48 transfer files as Unicode text, written back in their own
" translation mode; APP files as their list of variables. See :help kestrel.
if exists('g:loaded_kestrel') || &compatible
  finish
endif
let g:loaded_kestrel = 1

augroup kestrel
  autocmd!
  " Only a file that opens like a transfer file or an APP file is asked
  " about; every other file is vim's own.
  autocmd BufReadPost * if kestrel#looks_like(expand('<afile>')) | call kestrel#open(expand('<afile>:p')) | endif
augroup END
