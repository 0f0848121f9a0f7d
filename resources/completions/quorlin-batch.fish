# fish completion for quorlin-batch

complete -c quorlin-batch -f
complete -c quorlin-batch -n __fish_use_subcommand -a merge -d 'Merge the shard folders of one run'
complete -c quorlin-batch -n '__fish_seen_subcommand_from merge' -a '(__fish_complete_directories)'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -s f -l folder -x -a '(__fish_complete_directories)' -d 'The photos folder'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -s l -l logo -r -F -d 'The logo image'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -s o -l destination -x -a '(__fish_complete_directories)' -d 'Where the output folder is created'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -l position -x -a 'top-left top-right bottom-left bottom-right center' -d 'Where the logo goes'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -l size -x -d 'Logo width in percent of the photo width'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -l opacity -x -d 'Logo opacity in percent'
complete -c quorlin-batch -n 'not __fish_seen_subcommand_from merge' -l shard -x -d 'Only shard K/N of the sorted scan'
complete -c quorlin-batch -s q -l quiet -d 'Errors only'
complete -c quorlin-batch -s h -l help -d 'Show the help'
complete -c quorlin-batch -s V -l version -d 'Show the version'
