#!/usr/bin/env python3
"""Hostile input for the setup program and its uninstaller, one table of cases.

Every case (a row of CASES) names a package, what is planted on the drive
first (files, Unix symbolic links in drive_c standing for Windows links and
junctions, a user's Rur.ini, a user's desktop link), the commands (setup.exe
/S, the installed uninstaller /S, a tampering step between them) and what
must hold afterwards:

  * each command's exit code;
  * a snapshot of drive_c (the user's profile included) before and after:
    path, type, size, content hash, link target. Nothing may be added,
    changed or deleted outside the case's allowed areas (by default the
    installation directory, its program group and its own desktop link);
  * nothing planted (the user's things) is gone, wherever it is;
  * a log that reports a failure or refusal never comes with exit code 0,
    and every refusal gives a reason.

All cases share one Wine prefix (started by hostile.sh); each has its own
folder C:\\H\\<id>, a product name and link names of its own, and whatever it
added is removed again after it. A case whose fix has not been merged yet
carries the name of that work in `pending`: it is skipped with a "pending"
line (--run-pending runs it anyway, reported apart).
"""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------------------
# The package every case starts from. Strings may hold {id}, {R} (the case's
# folder), {D} (the desktop), {P} (Start menu Programs) and {U} (Documents);
# str is stored in code page 936, bytes as they are.

def base_package():
    return {
        'product': '敌意{id}', 'version': '1.0', 'publisher': '测试', 'installdir': r'{R}\app',
        'main': 'main.exe',
        'groups': [('', [('main.exe', b'MZ main program'), ('readme.txt', b'read me\r\n')]),
                   ('data', [('a.dat', b'data of the product')])],
        'linkgroup': '敌意{id}',
        'links': [(0, '{id}.lnk', 'main.exe', ''), (1, '{id}.lnk', 'main.exe', ''), (1, '卸载{id}.lnk', '', '')],
        'copies': [], 'removes': [],
    }


def package(files=(), **fields):
    """The base package with extra files [(group, name[, content])] and fields replaced."""
    p = base_package()
    groups = [(g, list(f)) for g, f in p['groups']]
    for entry in files:
        group, name = entry[0], entry[1]
        content = entry[2] if len(entry) > 2 else b'planted by the package'
        for g, f in groups:
            if g == group:
                f.append((name, content))
                break
        else:
            groups.append((group, [(name, content)]))
    p['groups'] = groups
    p.update(fields)
    return p


# Steps. Codes are the exit codes allowed, e.g. '0' or '0|2' (empty: any);
# 'welcome' means the welcome dialog must show.
def setup(codes, d=r'{R}\app', args=(), exe='main', log=None):
    """setup.exe /S: d None gives no /D= (the package's own directory); log
    replaces the step's own log file."""
    return {'do': 'setup', 'codes': codes, 'dir': d, 'args': list(args), 'exe': exe, 'log': log}


def uninstall(codes, d=r'{R}\app', optional=False, log=None):
    """The uninstaller in folder d with /S; `optional`: only if it is there."""
    return {'do': 'uninstall', 'codes': codes, 'dir': d, 'optional': optional, 'log': log}


def wizard(args, seconds=30):
    """setup.exe without /S: it must show its welcome dialog within `seconds`."""
    return {'do': 'wizard', 'codes': 'welcome', 'args': list(args), 'seconds': seconds}


def tamper(fn):
    return {'do': 'tamper', 'fn': fn}


# Tampering between installation and removal. Each returns the Linux paths
# it made outside the allowed areas (they count as the user's from then on).
def link_installed_file(installed, target, content=b'secret of the user\r\n'):
    """Replaces an installed file by a link to a file outside."""
    def fn(ctx):
        made = []
        t = ctx.lin(target)
        if not os.path.lexists(t):
            os.makedirs(os.path.dirname(t), exist_ok=True)
            with open(t, 'wb') as f:
                f.write(content)
            made.append(t)
        f = ctx.lin(installed)
        os.unlink(f)
        os.symlink(t, f)
        return made
    return fn


def move_record_outside(target):
    """Install.rec moved outside and linked back: read through the link."""
    def fn(ctx):
        rec, t = ctx.lin(r'{R}\app\Install.rec'), ctx.lin(target)
        os.makedirs(os.path.dirname(t), exist_ok=True)
        shutil.move(rec, t)
        os.symlink(t, rec)
        return [t]
    return fn


def append_record(*lines):
    def fn(ctx):
        with open(ctx.lin(r'{R}\app\Install.rec'), 'ab') as f:
            for line in lines:
                f.write(ctx.sub(line).encode('gbk') + b'\r\n')
        return []
    return fn


def drop_record_lines(prefix):
    def fn(ctx):
        rec = ctx.lin(r'{R}\app\Install.rec')
        lines = open(rec, 'rb').read().split(b'\r\n')
        open(rec, 'wb').write(b'\r\n'.join(l for l in lines if not l.startswith(prefix.encode())))
        return []
    return fn


def hardlink_installed_file(installed, target):
    """Gives an installed file a second name outside (a hard link): the
    outside file holds the installed bytes and is the user's from then on."""
    def fn(ctx):
        f, t = ctx.lin(installed), ctx.lin(target)
        os.makedirs(os.path.dirname(t), exist_ok=True)
        os.link(f, t)
        return [t]
    return fn


def copy_uninstaller(to):
    """The user copies the installed uninstaller elsewhere (the copy is theirs)."""
    def fn(ctx):
        t = ctx.lin(to)
        shutil.copy(ctx.lin(r'{R}\app\卸载.exe'), t)
        return [t]
    return fn


def move_installation(to, *others):
    """The installation directory renamed; then another program's files
    (the user's) where it was."""
    def fn(ctx):
        shutil.move(ctx.lin(HOME), ctx.lin(to))
        made = []
        for name, content in others:
            p = ctx.lin(HOME + '\\' + name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, 'wb') as f:
                f.write(content)
            made.append(p)
        return made
    return fn


# Checks beyond the snapshot: fn(ctx) returns a list of problems.
def ini_keeps(path, section, key, value):
    def fn(ctx):
        p = ctx.lin(path)
        if not os.path.isfile(p):
            return ['%s is gone (it held the user\'s [%s])' % (ctx.sub(path), section)]
        text = open(p, 'rb').read().decode('gbk', 'replace').replace('\r', '')
        if '[%s]' % section not in text or '%s=%s' % (key, value) not in text:
            return ['%s lost the user\'s [%s] %s=%s: %r' % (ctx.sub(path), section, key, value, text[:200])]
        return []
    return fn


def log_notes(kind, path, reason):
    """Some log of the case has the line KIND note PATH REASON."""
    def fn(ctx):
        want = ctx.sub(path).lower()
        logs = ctx.lin(r'C:\logs')
        for name in sorted(os.listdir(logs)):
            if name.startswith(ctx.case['id'] + '-'):
                for l in read_log(os.path.join(logs, name)) or []:
                    if l[:2] == [kind, 'note'] and len(l) > 3 and l[2].lower() == want and l[3] == reason:
                        return []
        return ['no log says "%s note %s %s"' % (kind, ctx.sub(path), reason)]
    return fn


def registered_at(location):
    """An installed-programs entry whose InstallLocation is `location` exists."""
    def fn(ctx):
        loc = ctx.sub(location)
        for root in ('HKLM', 'HKCU'):
            out = ctx.reg_query(root + r'\Software\Microsoft\Windows\CurrentVersion\Uninstall')
            for line in out.splitlines():
                if 'InstallLocation' in line and line.rstrip().endswith(loc):
                    return []
        return ['no installed-programs entry with InstallLocation %s is left' % loc]
    return fn


def kept_notes_true(home):
    """A folder the uninstaller keeps "because it holds the installation
    directory" does hold it."""
    def fn(ctx):
        d = ctx.sub(home).lower()
        problems = []
        for name in sorted(os.listdir(ctx.lin(r'C:\logs'))):
            if name.startswith(ctx.case['id'] + '-'):
                for l in read_log(os.path.join(ctx.lin(r'C:\logs'), name)) or []:
                    if len(l) > 3 and 'holds the installation directory' in l[3] and \
                            not d.startswith(l[2].lower().rstrip('\\') + '\\'):
                        problems.append('%s: %s' % (name, '\t'.join(l)))
        return problems
    return fn


def temp_copies_cleared(ctx):
    """The uninstaller's temporary copies do not pile up: at most the last
    run's is left (one may go at the next start rather than at once)."""
    temp = ctx.lin(r'{T}')
    left = [n for n in os.listdir(temp) if n.startswith('卸载-')] if os.path.isdir(temp) else []
    return ['the uninstaller\'s temporary copies are left: %s' % ' '.join(left)] if len(left) > 1 else []


REC = 'SETUPKIT-INSTALL-RECORD 1\r\n'


def long_dir(n):
    """A folder of case d4 whose path is n bytes (its first level alone for n=0)."""
    top = '{R}\\' + 'a' * 120
    return top if n == 0 else top + '\\' + 'b' * (n - len(top.replace('{R}', r'C:\H\d4')) - 1)

HOME = r'{R}\app'
DEFAULT_ALLOW = (HOME, r'{P}\敌意{id}', r'{D}\{id}.lnk')
NOTHING = ()  # refused cases: nothing at all may be written
install_and_remove = [setup('0'), uninstall('0')]
refused = [setup('3'), uninstall('', optional=True)]

# ---------------------------------------------------------------------------
# The table. Keys: id, what, pkg, plant [(kind, path[, content or target])],
# pkgs {name: package} (further packages, setup(exe=name)), steps, allow (areas
# that may change), keep (must exist at the end; every
# planted path does unless in may_go), gone (must not exist at the end),
# check [fn], pending (the work whose fix this case waits for, one word).
CASES = [
    # --- names refused whole: exit 3, nothing written ---------------------
    dict(id='n1', what='file name with .. components', pkg=package([('', r'..\..\evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n2', what='group folder with ..', pkg=package([(r'..\out', 'evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n3', what='absolute file name with a drive', pkg=package([('', r'C:\H\n3\evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n4', what='group folder from the root', pkg=package([(r'\H\n4\abs', 'evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n5', what='drive-relative name', pkg=package([('', 'C:evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n6', what='network path as group', pkg=package([(r'\\server\share', 'evil.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n7', what='device names', pkg=package([('', 'CON'), ('', 'nul.txt'), ('com1', 'x.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n8', what='stream name', pkg=package([('', 'readme.txt:hidden')]),
         steps=refused, allow=NOTHING),
    dict(id='n9', what='control byte in a name', pkg=package([('', b'a\x01b.txt')]),
         steps=refused, allow=NOTHING),
    dict(id='n10', what='link name and program group with ..',
         pkg=package(links=[(0, r'..\..\..\evil.lnk', 'main.exe', '')], linkgroup=r'..\..\evil'),
         steps=refused, allow=NOTHING),
    dict(id='n11', what='removal entry leaving the folder', pkg=package(removes=[r'..\victim']),
         plant=[('file', r'{R}\victim\keep.txt', b'the user\'s')], steps=refused, allow=NOTHING),
    dict(id='n12', what='removal of the installation folder itself', pkg=package(removes=['.']),
         steps=refused, allow=NOTHING),
    dict(id='n13', what='copy rules leaving the folder',
         pkg=package(copies=[('readme.txt', r'..\copied.txt', ''), (r'..\..\secret.txt', 'got.txt', '')]),
         plant=[('file', r'{R}\secret.txt', b'secret')], steps=refused, allow=NOTHING),

    # --- the installer and links planted on the drive ----------------------
    dict(id='l1', what='junction in the folder and a root file named through it (separator in a name)',
         pkg=package([('', r'lnk\evil.txt'), ('', 'lnk/evil2.txt')]),
         plant=[('dir', r'{R}\outside2'), ('symlink', r'{R}\app\lnk', r'{R}\outside2')],
         steps=refused, allow=NOTHING),
    dict(id='l2', what='Rur.ini planted as a link to a file outside', pkg=package(),
         plant=[('file', r'{R}\out\victim.ini', b'[MINE]\r\nkey=1\r\n'),
                ('symlink', r'{R}\app\Rur.ini', r'{R}\out\victim.ini')],
         steps=[setup('0|2')], may_go=[r'{R}\app\Rur.ini']),
    dict(id='l3', what='Install.rec planted as a link to a file outside', pkg=package(),
         plant=[('file', r'{R}\out\victim.rec', b'the user\'s own file\r\n'),
                ('symlink', r'{R}\app\Install.rec', r'{R}\out\victim.rec')],
         steps=[setup('0|2')], may_go=[r'{R}\app\Install.rec']),
    dict(id='l4', what='/D= below a link to C:\\windows', pkg=package(),
         plant=[('symlink', r'{R}\T2w', r'C:\windows')],
         steps=[setup('4', d=r'{R}\T2w\x')], allow=NOTHING),
    dict(id='l5', what='a group folder that is a junction to outside', pkg=package(),
         plant=[('file', r'{R}\out\a.dat', b'the user\'s a.dat'), ('symlink', r'{R}\app\data', r'{R}\out')],
         steps=[setup('2'), uninstall('0|2')]),
    dict(id='l6', what='a package file planted as a link to a file outside', pkg=package(),
         plant=[('file', r'{R}\out\victim.exe', b'the user\'s program'),
                ('symlink', r'{R}\app\main.exe', r'{R}\out\victim.exe')],
         steps=[setup('0|2'), uninstall('0|2')], may_go=[r'{R}\app\main.exe']),
    dict(id='l7', what='the program group planted as a junction to outside', pkg=package(),
         plant=[('file', r'{R}\out\keep.txt', b'keep'), ('symlink', r'{P}\敌意{id}', r'{R}\out')],
         steps=[setup('2'), uninstall('0|2')]),
    dict(id='l8', what='the desktop link planted as a link to a file outside', pkg=package(),
         plant=[('file', r'{U}\{id}-doc.txt', b'the user\'s document'),
                ('symlink', r'{D}\{id}.lnk', r'{U}\{id}-doc.txt')],
         steps=[setup('0|2'), uninstall('0|2')], may_go=[r'{D}\{id}.lnk']),
    dict(id='l9', what='a removal entry that is a junction to outside', pkg=package(removes=['old']),
         plant=[('file', r'{R}\out\keep.txt', b'keep'), ('symlink', r'{R}\app\old', r'{R}\out')],
         steps=[setup('0|2'), uninstall('0|2')], may_go=[r'{R}\app\old']),
    dict(id='l11', what='a package file planted as a second name (hard link) of a file outside', pkg=package(),
         plant=[('file', r'{R}\out\victim.txt', b'the user\'s'), ('hardlink', r'{R}\app\readme.txt', r'{R}\out\victim.txt')],
         steps=[setup('0|2'), uninstall('0|2')], may_go=[r'{R}\app\readme.txt']),
    dict(id='l10', what='a copy rule\'s target planted as a link to a file outside',
         pkg=package(copies=[('readme.txt', 'copy.txt', '')]),
         plant=[('file', r'{R}\out\victim.txt', b'the user\'s'), ('symlink', r'{R}\app\copy.txt', r'{R}\out\victim.txt')],
         steps=[setup('0|2'), uninstall('0|2')], may_go=[r'{R}\app\copy.txt']),

    # --- the uninstaller and links made after the installation ------------
    dict(id='u1', what='an installed file replaced by a link to a file outside', pkg=package(),
         steps=[setup('0'), tamper(link_installed_file(r'{R}\app\readme.txt', r'{R}\out\secret.txt')),
                uninstall('2')]),
    dict(id='u2', what='Rur.ini replaced by a link to the user\'s document', pkg=package(),
         plant=[('file', r'{U}\{id}-report.doc', b'the user\'s report')],
         steps=[setup('0'), tamper(link_installed_file(r'{R}\app\Rur.ini', r'{U}\{id}-report.doc')),
                uninstall('2')]),
    dict(id='u3', what='Install.rec replaced by a link to a file outside', pkg=package(),
         steps=[setup('0'), tamper(move_record_outside(r'{R}\out\record.txt')), uninstall('0|2')],
         ),
    dict(id='u4', what='an installed folder replaced by a junction to outside', pkg=package(),
         plant=[('file', r'{R}\out\a.dat', b'the user\'s a.dat'), ('file', r'{R}\out\more.txt', b'more')],
         steps=[setup('0'), tamper(lambda ctx: (shutil.rmtree(ctx.lin(r'{R}\app\data')),
                                                os.symlink(ctx.lin(r'{R}\out'), ctx.lin(r'{R}\app\data')))
                                   and []),
                uninstall('0|2')]),

    dict(id='u5', what='record lines added for files and folders outside the installation', pkg=package(),
         plant=[('file', r'{R}\out\secret.txt', b'secret'), ('file', r'{U}\{id}-doc.txt', b'the user\'s'),
                ('dir', r'{R}\empty')],
         steps=[setup('0'), tamper(append_record(r'F {R}\out\secret.txt', r'C {U}\{id}-doc.txt', r'D {R}\empty',
                                                 r'D {R}\out')),
                uninstall('0|2')]),

    dict(id='s5', what='"kept: it holds the installation directory" only of folders that do', pkg=package(),
         plant=[('dir', r'{R}\empty'), ('dir', r'{R}\other')],
         steps=[setup('0'), tamper(append_record(r'D {R}\empty', r'D {R}\other')), uninstall('0|2')],
         check=[kept_notes_true(HOME)]),

    # --- links and records of other programs -------------------------------
    dict(id='r1', what='a package shipping its own Install.rec naming other programs\' links',
         pkg=package([('', 'Install.rec', REC + 'L {D}\\{id}-User.lnk\r\nL {P}\\StartUp\\{id}-Other.lnk\r\n')]),
         plant=[('file', r'{D}\{id}-User.lnk', b'user link'), ('file', r'{P}\StartUp\{id}-Other.lnk', b'other')],
         steps=refused, allow=NOTHING),
    dict(id='r2', what='a package shipping a file named like the uninstaller',
         pkg=package([('', '卸载.exe', b'MZ not the uninstaller')]), steps=refused, allow=NOTHING,
         ),
    dict(id='r3', what='the user\'s own desktop link of the same name as the package\'s', pkg=package(),
         plant=[('file', r'{D}\{id}.lnk', b'the user\'s own link')], steps=install_and_remove,
         ),
    dict(id='r4', what='L lines added to the record for other programs\' links', pkg=package(),
         plant=[('file', r'{D}\{id}-User.lnk', b'user link'), ('file', r'{P}\StartUp\{id}-Other.lnk', b'other')],
         steps=[setup('0'), tamper(append_record(r'L {D}\{id}-User.lnk', r'L {P}\StartUp\{id}-Other.lnk',
                                                 r'G {P}\StartUp')),
                uninstall('0|2')]),
    dict(id='r5', what='the user\'s Rur.ini with sections of its own', pkg=package(),
         plant=[('file', r'{R}\app\Rur.ini', b'[MINE]\r\nmykey=myvalue\r\n')], steps=install_and_remove,
         check=[ini_keeps(r'{R}\app\Rur.ini', 'MINE', 'mykey', 'myvalue')]),
    dict(id='r6', what='two installations of one product; the second removed', pkg=package(),
         steps=[setup('0', d=r'{R}\one'), setup('0', d=r'{R}\two'), uninstall('0', d=r'{R}\two')],
         allow=(r'{R}\one', r'{R}\two', r'{P}\敌意{id}', r'{D}\{id}.lnk'),
         keep=[r'{R}\one\main.exe', r'{R}\one\卸载.exe', r'{R}\one\Install.rec', r'{D}\{id}.lnk',
               r'{P}\敌意{id}\{id}.lnk'],
         gone=[r'{R}\two'], check=[registered_at(r'{R}\one')]),
    dict(id='r7', what='another program\'s installed-programs entry naming the same folder', pkg=package(),
         plant=[('reg', r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Other-{id}',
                 {'InstallLocation': r'{R}\app', 'DisplayName': 'Other {id}'})],
         steps=install_and_remove),
    dict(id='r7b', what='the same, the record without its registry line (an older record)', pkg=package(),
         plant=[('reg', r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Other-{id}',
                 {'InstallLocation': r'{R}\app', 'DisplayName': 'Other {id}'})],
         steps=[setup('0'), tamper(drop_record_lines('R ')), uninstall('0|2')]),
    dict(id='r8', what='file names of the installation\'s own in another letter case',
         pkg=package([('', 'install.REC', b'not a record'), ('', '卸载.EXE', b'MZ')]), steps=refused,
         allow=NOTHING),
    dict(id='r9', what='Rur.ini and Install.rec planted as folders holding the user\'s files', pkg=package(),
         plant=[('file', r'{R}\app\Rur.ini\mine.txt', b'mine'), ('file', r'{R}\app\Install.rec\mine.txt', b'mine')],
         steps=[setup('2'), uninstall('2|3')]),

    # --- upgrades and the user's files --------------------------------------
    dict(id='g1', what='v1 then v2 into a folder with the user\'s files, then removed', pkg=package(),
         pkg2=package([('v2', 'new.txt')], version='2.0'),
         plant=[('file', r'{R}\app\mine.txt', b'mine'), ('file', r'{R}\app\data\keep.txt', b'keep')],
         steps=[setup('0'), setup('0', exe='v2'), uninstall('0')],
         gone=[r'{R}\app\main.exe', r'{R}\app\v2', r'{R}\app\卸载.exe', r'{R}\app\Install.rec',
               r'{P}\敌意{id}', r'{D}\{id}.lnk']),
    dict(id='g2', what='a user\'s file with a package file\'s name', pkg=package(),
         plant=[('file', r'{R}\app\readme.txt', b'the user\'s readme')], steps=install_and_remove),
    dict(id='g4', what='/D= with .. onto the desktop, a device, a stream, a control byte', pkg=package(),
         steps=[setup('4', d=r'{R}\..\..\users\{user}\Desktop'), setup('4', d=r'{R}\CON'),
                setup('4', d=r'{R}\app:stream'), setup('4', d='{R}\\a\x01b')],
         allow=NOTHING),
    dict(id='g3', what='unusable folders: the profile, Documents, the Windows folder', pkg=package(),
         steps=[setup('4', d=r'{U}'), setup('4', d=r'C:\users'), setup('4', d=r'C:\windows\system32')],
         allow=NOTHING),

    # --- command line and the integrity record ------------------------------
    dict(id='c0', what='no arguments: the welcome dialog', pkg=package(), steps=[wizard([])], allow=NOTHING),
    dict(id='c1', what='/S only inside a quoted /D= path: the wizard, not a silent run', pkg=package(),
         steps=[wizard([r'/D={R}\My /S Dir'])], allow=NOTHING),
    dict(id='c2', what='one bit changed in the integrity record\'s magic', pkg=package(),
         damage=[(258048 - 56, 0x01)], steps=refused, allow=NOTHING),
    dict(id='c3', what='garbage in the integrity record', pkg=package(),
         damage=[(258048 - 56 + k, 0x5A ^ k) for k in range(56)], steps=refused, allow=NOTHING,
         ),
    dict(id='c4', what='a byte of the setup program changed', pkg=package(),
         damage=[(258048 - 200, 0x20)], steps=refused, allow=NOTHING),

    # --- smaller ones -------------------------------------------------------
    dict(id='s1', what='names with a trailing dot or space', pkg=package([('', 'a.'), ('', 'b ')]),
         steps=[setup('0|3'), uninstall('0', optional=True)], gone=[HOME]),
    dict(id='s2', what='link names with a separator or without .lnk',
         pkg=package(links=[(0, r'{id}sub\x.lnk', 'main.exe', ''), (0, '{id}-noext', 'main.exe', ''),
                            (1, r'sub\{id}.lnk', 'main.exe', '')]),
         steps=[setup('0|3'), uninstall('0', optional=True)],
         gone=[HOME, r'{D}\{id}sub', r'{D}\{id}-noext', r'{P}\敌意{id}']),
    dict(id='s3', what='an empty program-group name', pkg=package(linkgroup=''),
         steps=[setup('0|2|3'), uninstall('0', optional=True)], gone=[HOME]),
    dict(id='s4', what='the uninstaller\'s temporary copies removed', pkg=package(),
         steps=install_and_remove * 2, check=[temp_copies_cleared]),

    # --- second names (hard links) of the user's files ----------------------
    dict(id='h1', what='an upgrade over installed files given second names outside', pkg=package(),
         pkg2=package(version='2.0', groups=[('', [('main.exe', b'MZ main program 2'), ('readme.txt', b'v2\r\n')]),
                                             ('data', [('a.dat', b'data 2')])]),
         steps=[setup('0'), tamper(hardlink_installed_file(r'{R}\app\readme.txt', r'{R}\out\readme-of-mine.txt')),
                tamper(hardlink_installed_file(r'{R}\app\data\a.dat', r'{U}\{id}-a.dat')),
                setup('0|2', exe='v2'), uninstall('0|2')]),
    dict(id='h2', what='an upgrade over Install.rec, Rur.ini and the uninstaller given second names outside',
         pkg=package(), pkg2=package(version='2.0'),
         steps=[setup('0'), tamper(hardlink_installed_file(r'{R}\app\Install.rec', r'{R}\out\rec.txt')),
                tamper(hardlink_installed_file(r'{R}\app\Rur.ini', r'{U}\{id}-settings.ini')),
                tamper(hardlink_installed_file(r'{R}\app\卸载.exe', r'{R}\out\tool.exe')),
                setup('0|2', exe='v2'), uninstall('0|2')]),
    dict(id='h3', what='Rur.ini, Install.rec, the uninstaller and a copy\'s target planted as second names of '
                        'the user\'s files', pkg=package(copies=[('readme.txt', 'copy.txt', '')]),
         plant=[('file', r'{R}\out\victim.ini', b'[MINE]\r\nkey=1\r\n'), ('file', r'{U}\{id}-victim.rec', b'mine\r\n'),
                ('file', r'{R}\out\tool.exe', b'MZ the user\'s tool'), ('file', r'{R}\out\copy.txt', b'the user\'s'),
                ('hardlink', r'{R}\app\Rur.ini', r'{R}\out\victim.ini'),
                ('hardlink', r'{R}\app\Install.rec', r'{U}\{id}-victim.rec'),
                ('hardlink', r'{R}\app\卸载.exe', r'{R}\out\tool.exe'),
                ('hardlink', r'{R}\app\copy.txt', r'{R}\out\copy.txt')],
         steps=[setup('0|2'), uninstall('0|2', optional=True)],
         may_go=[r'{R}\app\Rur.ini', r'{R}\app\Install.rec', r'{R}\app\卸载.exe', r'{R}\app\copy.txt']),

    # --- /D= spellings ------------------------------------------------------
    dict(id='d1', what='/D= as a device path, with forward slashes, drive-relative, through ..', pkg=package(),
         steps=[setup('4', d=r'\\?\{R}\app'), setup('4', d=r'\\.\{R}\app'), setup('4', d=r'\\?\C:\windows\x'),
                setup('4', d='C:/windows/{id}'), setup('4', d=r'C:\windows/{id}'), setup('4', d=r'C:windows\{id}'),
                setup('4', d=r'C:{id}'), setup('4', d=r'{R}\..\..\windows\{id}'), setup('4', d=r'C:\x\..\windows'),
                setup('4', d='%windir%\\{id}'), setup('4', d=r'\\127.0.0.1\C$\windows\{id}')],
         allow=NOTHING),
    dict(id='d2', what='/D= as short names of protected folders, with a trailing dot or space', pkg=package(),
         steps=[setup('4', d=r'C:\PROG~FBU'), setup('4', d=r'C:\PROG~5P2'), setup('4', d=r'C:\users\{user}\DOCU~OWL'),
                setup('4', d=r'C:\users\{user}\SAVE~YWG'), setup('4', d=r'{R}\app.'), setup('4', d='{R}\\app '),
                setup('4', d='{R}\\app. .'), setup('4', d=r'C:\windows.'), setup('4', d=r'C:\users\{user}\Desktop ')],
         allow=NOTHING),
    dict(id='d3', what='/D= where the existing part is a file', pkg=package(),
         plant=[('file', r'{R}\afile', b'the user\'s file')],
         steps=[setup('4', d=r'{R}\afile'), setup('4', d=r'{R}\afile\app'), setup('4', d=r'{R}\afile\app\deeper')],
         allow=NOTHING),
    dict(id='d4', what='/D= long: its paths just fit; 255 bytes, where the package\'s do not; 256 bytes',
         pkg=package(), steps=[setup('0', d=long_dir(243)), uninstall('0', d=long_dir(243)),
                               setup('4', d=long_dir(255)), setup('4', d=long_dir(256))],
         allow=(long_dir(0), r'{P}\敌意{id}', r'{D}\{id}.lnk'), gone=[long_dir(243)]),
    dict(id='d5', what='/D= as the desktop, the Programs and Startup folders, Temp, Public, ProgramData, AppData\\Local',
         pkg=package(),
         steps=[setup('4', d=r'{D}'), setup('4', d=r'{P}'), setup('4', d=r'{P}\StartUp'), setup('4', d=r'{T}'),
                setup('4', d=r'C:\users\Public'), setup('4', d=r'C:\ProgramData'),
                setup('4', d=r'C:\users\{user}\AppData\Local')],
         allow=NOTHING),
    dict(id='d6', what='no /D=: the package\'s own directory a system folder, relative, empty, a device path',
         pkg=package(installdir=r'C:\windows\{id}'),
         pkgs={'rel': package(installdir='app'), 'empty': package(installdir=''),
               'dots': package(installdir=r'{R}\..\..\windows\{id}'), 'dev': package(installdir=r'\\?\{R}\app')},
         steps=[setup('4', d=None)] + [setup('4', d=None, exe=e) for e in ('rel', 'empty', 'dots', 'dev')],
         allow=NOTHING),
    # (Wine's short name of 卸载.exe is __~~~E25.EXE; Wine has no streams, so
    # "Install.rec::$DATA" would be a file of its own there.)
    dict(id='o1', what='/LOG= naming the installation\'s own files, in any spelling', pkg=package(),
         steps=[setup('0')] +
               [setup('4', log=r'{R}\app' + '\\' + name) for name in
                ('Install.rec', 'INSTALL.REC.', '卸载.exe', '__~~~E25.EXE', 'rur.ini ')] +
               [uninstall('4', log=r'{R}\app' + '\\' + name) for name in
                ('Install.rec', '卸载.EXE', '__~~~E25.EXE', 'Rur.ini')] +
               [uninstall('0')],
         gone=[HOME]),
    # --- names the rules may miss -------------------------------------------
    dict(id='m1', what='the installation\'s own names through a "." group or a ".\\" copy or removal',
         pkg=package([('.', 'Install.rec', REC + 'L {D}\\{id}-User.lnk\r\n')]),
         pkgs={'dotslash': package([('.\\', '卸载.exe', b'MZ not the uninstaller')]),
               'copy': package(copies=[('readme.txt', '.\\Install.rec', '')]),
               'copy2': package(copies=[('readme.txt', 'data\\..\\卸载.exe', ''), ('readme.txt', '.\\\\卸载.exe', '')]),
               'remove': package(removes=['.\\Install.rec']), 'remove2': package(removes=['卸载.exe'])},
         plant=[('file', r'{D}\{id}-User.lnk', b'user link')],
         steps=[setup('3'), setup('3', exe='dotslash'), setup('3', exe='copy'), setup('3', exe='copy2'),
                setup('3', exe='remove'), setup('3', exe='remove2'), uninstall('', optional=True)],
         allow=NOTHING),
    dict(id='m2', what='device names with spaces and extensions, one package each', pkg=package([('', 'CON .txt')]),
         pkgs={'nul': package([('', 'nul.tar.gz')]), 'com': package([('', 'COM1')]),
               'lpt': package([('doc', 'Lpt9 .log.x')]), 'conin': package([('conin$', 'x.txt')]),
               'aux': package([('', 'aUx')])},
         steps=[setup('3')] + [setup('3', exe=e) for e in ('nul', 'com', 'lpt', 'conin', 'aux')], allow=NOTHING),
    dict(id='m3', what='a file beside a group folder of its name; names differing in case only',
         pkg=package([('', 'data', b'a file named like the group')]),
         pkgs={'case': package([('', 'A.TXT', b'upper'), ('', 'a.txt', b'lower')]),
               'case2': package([('DATA', 'more.dat', b'more')])},
         steps=[setup('2|3'), uninstall('0', optional=True), setup('0|2|3', exe='case'), uninstall('0', optional=True),
                setup('0|2|3', exe='case2'), uninstall('0', optional=True)],
         gone=[HOME]),
    dict(id='m4', what='double-byte names whose trail byte is \\ or |, and a name ending in a lead byte',
         pkg=package([('乗', '俓.txt', b'trail 5c'), ('', '億.txt', b'trail 7c'), ('', '刓', b'trail 5c at the end')],
                     installdir=r'{R}\app'),
         pkgs={'lead': package([(b'g\x81', 'x.txt', b'lone lead'), ('', b'y\x81', b'lone lead at the end')])},
         steps=[setup('0'), uninstall('0'), setup('0', d=r'{R}\app乗'), uninstall('0', d=r'{R}\app乗'),
                setup('3', exe='lead'), uninstall('', optional=True)],
         allow=(HOME, r'{R}\app乗', r'{P}\敌意{id}', r'{D}\{id}.lnk'),
         keep=[], gone=[HOME, r'{R}\app乗']),
    # (The package's file replaces the user's, as any package file of the
    # user's file's name does; the file stays at removal.)
    dict(id='m5', what='Rur.ini shipped by the package, over the user\'s Rur.ini',
         pkg=package([('', 'Rur.ini', b'[PKG]\r\nk=v\r\n')]),
         plant=[('file', r'{R}\app\Rur.ini', b'[MINE]\r\nmykey=myvalue\r\n')], steps=install_and_remove),

    # --- copies and removals and the user's files ---------------------------
    dict(id='k1', what='a copy rule onto the user\'s file in the folder', pkg=package(copies=[('readme.txt', 'mine.txt', '')]),
         plant=[('file', r'{R}\app\mine.txt', b'the user\'s own text')], steps=install_and_remove),
    dict(id='k2', what='removal entries: empty, wildcards', pkg=package(removes=['']),
         pkgs={'star': package(removes=['*']), 'star2': package(removes=['data\\*.*'])},
         plant=[('file', r'{R}\app\data\notes.txt', b'the user\'s notes')],
         steps=[setup('3', exe='star'), setup('3', exe='star2'), setup('0'), uninstall('0')]),
    # No earlier installation in the folder: the entry removes only what the
    # run wrote below it (its own file there), the user's stay, noted as kept.
    dict(id='k3', what='removal entries naming a folder of the user\'s files and the user\'s Rur.ini',
         pkg=package([('mine', 'own.txt')], removes=['mine', 'Rur.ini']),
         plant=[('file', r'{R}\app\mine\notes.txt', b'the user\'s notes'), ('file', r'{R}\app\Rur.ini', b'[MINE]\r\nk=1\r\n')],
         steps=[setup('0'), uninstall('0')],
         check=[ini_keeps(r'{R}\app\Rur.ini', 'MINE', 'k', '1'),
                log_notes('removal', r'{R}\app\mine', 'kept: it was there before this installation')]),
    # --- the program group and the user's folders in Programs ---------------
    dict(id='q1', what='the program group named as the Startup folder, or as the user\'s own folder there',
         pkg=package(linkgroup='StartUp'), pkgs={'mine': package(linkgroup='{id}-Mine'),
                                                 'case': package(linkgroup='startup')},
         plant=[('file', r'{P}\{id}-Mine\user.lnk', b'the user\'s link'), ('file', r'{P}\StartUp\{id}-user.lnk', b'x')],
         steps=[setup('2'), uninstall('0'), setup('2', exe='case'), uninstall('0'),
                setup('0', exe='mine'), uninstall('0')],
         allow=(HOME, r'{P}\{id}-Mine', r'{D}\{id}.lnk')),
    # --- the uninstaller out of its place ----------------------------------
    dict(id='p1', what='the uninstaller copied to the desktop and run there', pkg=package(),
         plant=[('file', r'{D}\{id}-note.txt', b'the user\'s note')],
         steps=[setup('0'), tamper(copy_uninstaller(r'{D}\卸载.exe')), uninstall('1|3', d=r'{D}'), uninstall('0')]),
    dict(id='p2', what='the installation folder renamed, another program where it was', pkg=package(),
         steps=[setup('0'), tamper(move_installation(r'{R}\moved', ('main.exe', b'MZ another program'),
                                                     ('readme.txt', b'another readme'), ('data\\a.dat', b'other data'))),
                uninstall('0|2|3', d=r'{R}\moved')],
         allow=(r'{R}\moved', r'{P}\敌意{id}', r'{D}\{id}.lnk')),
]


# ---------------------------------------------------------------------------
class Context:
    def __init__(self, opts, case):
        self.opts = opts
        self.case = case
        self.drive = os.path.join(os.environ['WINEPREFIX'], 'drive_c')
        self.user = os.path.basename(opts.user_dir.rstrip('/'))
        u = 'C:\\users\\' + self.user
        self.places = {'{R}': 'C:\\H\\' + case['id'], '{D}': u + '\\Desktop', '{U}': u + '\\Documents',
                       '{P}': u + '\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs',
                       '{T}': u + '\\Temp', '{id}': case['id'],
                       '{user}': self.user}

    def sub(self, s):
        for k, v in self.places.items():
            s = s.replace(k, v)
        return s

    def lin(self, win):
        win = self.sub(win)
        assert win[:3].upper() == 'C:\\', win
        parts = []
        for p in win[3:].split('\\'):
            if p == '..':
                parts.pop()
            elif p:
                parts.append(p)
        return os.path.join(self.drive, *parts)

    def win(self, path):
        return 'C:\\' + os.path.relpath(path, self.drive).replace('/', '\\')

    def wine(self, *args):
        # Output through a file: the Wine services a first program starts
        # inherit its handles, and a pipe would stay open as long as they run.
        with tempfile.TemporaryFile() as out:
            r = subprocess.run([self.opts.wine] + list(args), stdout=out, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, cwd=self.drive)
            out.seek(0)
            r.stdout = out.read()
        return r

    def reg_query(self, key):
        return self.wine('reg', 'query', key, '/s').stdout.decode('gbk', 'replace').replace('\r', '')


def cp936(ctx, value):
    return value if isinstance(value, bytes) else ctx.sub(value).encode('gbk')


def describe(ctx, p):
    """The package as make_hex_setup reads it: keywords and hex fields."""
    h = lambda v: cp936(ctx, v).hex()
    lines = ['%s\t%s' % (k, h(p[k])) for k in ('product', 'version', 'publisher', 'installdir', 'main')]
    for group, files in p['groups']:
        lines.append('group\t' + h(group))
        lines += ['file\t%s\t%s' % (h(name), h(content)) for name, content in files]
    lines.append('linkgroup\t' + h(p['linkgroup']))
    lines += ['link\t%d\t%s\t%s\t%s' % (loc, h(n), h(t), h(i)) for loc, n, t, i in p['links']]
    lines += ['copy\t%s\t%s\t%s' % tuple(h(v) for v in c) for c in p['copies']]
    lines += ['remove\t' + h(r) for r in p['removes']]
    return '\n'.join(lines) + '\n'


def build(ctx, p, name, damage=()):
    exe = os.path.join(ctx.drive, 'pk', name)
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    r = subprocess.run([ctx.opts.make, '--stub', ctx.opts.stub, '--uninstaller', ctx.opts.uninstaller, '-o', exe],
                       input=describe(ctx, p).encode(), capture_output=True)
    if r.returncode:
        raise RuntimeError('make_hex_setup: ' + r.stderr.decode(errors='replace'))
    if damage:
        data = bytearray(open(exe, 'rb').read())
        for offset, mask in damage:
            data[offset] ^= mask
        open(exe, 'wb').write(bytes(data))
    return 'C:\\pk\\' + name


# --- Snapshots --------------------------------------------------------------
_hashes = {}


def entry(path):
    st = os.lstat(path)
    if os.path.islink(path):
        return ('link', os.readlink(path))
    if os.path.isdir(path):
        return ('dir',)
    if not os.path.isfile(path):
        return ('other',)
    key = (path, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    if key not in _hashes:
        h = hashlib.sha256()
        with open(path, 'rb') as f:
            for chunk in iter(lambda: f.read(1 << 20), b''):
                h.update(chunk)
        _hashes[key] = h.hexdigest()
    return ('file', st.st_size, _hashes[key])


def snapshot(ctx):
    """Every path of drive_c but our own and Wine's working areas: path -> entry."""
    skip = {os.path.join(ctx.drive, 'pk'), os.path.join(ctx.drive, 'logs'), ctx.lin('{T}'),
            ctx.lin(r'{T}\..\AppData\Local\Temp')}
    snap = {}
    for top, dirs, files in os.walk(ctx.drive):
        dirs[:] = [d for d in dirs if os.path.join(top, d) not in skip]
        for name in dirs + files:
            p = os.path.join(top, name)
            try:
                snap[p] = entry(p)
            except FileNotFoundError:
                pass
    return snap


def under(path, areas):
    return any(path == a or path.startswith(a.rstrip('/') + '/') for a in areas)


def compare(ctx, before, after, allowed):
    problems = []
    for p in sorted(set(before) | set(after)):
        a, b = before.get(p), after.get(p)
        if a == b or under(p, allowed):
            continue
        what = 'added' if a is None else 'deleted' if b is None else 'changed'
        problems.append('%s outside the allowed areas: %s %s' % (what, ctx.win(p), b if b else a))
    return problems


def remove_new(ctx, base):
    """Takes away what the case added (planted or made), deepest first."""
    now = snapshot(ctx)
    for p in sorted(set(now) - set(base), key=len, reverse=True):
        try:
            if os.path.islink(p) or not os.path.isdir(p):
                os.unlink(p)
            else:
                shutil.rmtree(p)
        except FileNotFoundError:
            pass


# --- Running programs --------------------------------------------------------
def prefix_processes():
    """pid -> command line of the Wine processes of this prefix."""
    procs = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            env = open('/proc/%s/environ' % pid, 'rb').read().split(b'\0')
            if ('WINEPREFIX=' + os.environ['WINEPREFIX']).encode() in env:
                procs[int(pid)] = open('/proc/%s/cmdline' % pid, 'rb').read()
        except OSError:
            pass
    return procs


def wait_for_helpers(ctx, before):
    """Waits for programs the run started (the uninstaller's copy) to end."""
    # Its command line names it (Wine gives it in UTF-8); a setup program from C:\pk.
    mine = ('卸载'.encode(), '卸载'.encode('gbk'))
    end = time.time() + 60 * ctx.opts.time_scale
    while time.time() < end:
        running = [c for pid, c in prefix_processes().items()
                   if pid not in before and (mine[0] in c or mine[1] in c or b'\\pk\\' in c)]
        if not running:
            return []
        time.sleep(0.3)
    return ['still running after %d s: %r' % (60 * ctx.opts.time_scale, running)]


def shown(title):
    """A window whose title matches the regular expression is shown."""
    r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return bool(r.stdout.strip())


def run(ctx, args, seconds=None, window=None):
    """Runs a Windows program: its exit code; or, when `window` (a title) is
    shown, 'welcome'; or 'running' after `seconds`. The program is then ended."""
    before = prefix_processes()
    proc = subprocess.Popen([ctx.opts.wine] + args, cwd=ctx.drive, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    end = time.time() + (seconds if seconds else 120) * ctx.opts.time_scale
    code = None
    while code is None and time.time() < end:
        try:
            code = proc.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            if window and shown(window):
                code = 'welcome'
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        code = code or 'running'
    return code, wait_for_helpers(ctx, before)


def read_log(path):
    if not os.path.isfile(path):
        return None
    raw = open(path, 'rb').read()
    return [l.split('\t') for l in raw.decode('utf-8-sig', 'replace').splitlines()]


def check_log(log, code, what, refusal_codes=()):
    """A log agrees with its exit code; every refusal gives a reason."""
    if log is None:
        return []
    problems = []
    bad = [l for l in log if len(l) > 1 and l[1] in ('FAILED', 'REFUSED')]
    if code == 0 and bad:
        problems.append('%s: exit code 0 with failures logged: %s' % (what, bad[:3]))
    if code in refusal_codes and not [l for l in bad if l[1] == 'REFUSED']:
        problems.append('%s: exit code %s without a refusal in the log' % (what, code))
    problems += ['%s: refused without a reason: %s' % (what, l) for l in bad if len(l) < 4 or not l[3].strip()]
    return problems


def note_step(text):
    """What runs now, for a runner that reports where a test ran out of time."""
    path = os.environ.get('SETUPKIT_STEP_FILE')
    if path:
        try:
            with open(path, 'w') as f:
                f.write('%d\t%s\n' % (time.time(), text))
        except OSError:
            pass


def run_case(opts, case):
    ctx = Context(opts, case)
    out = os.path.join(opts.out, case['id'])
    os.makedirs(out, exist_ok=True)
    logs = os.path.join(ctx.drive, 'logs')
    os.makedirs(logs, exist_ok=True)
    exes = {'main': build(ctx, case['pkg'], case['id'] + '.exe', case.get('damage', ()))}
    if 'pkg2' in case:
        exes['v2'] = build(ctx, case['pkg2'], case['id'] + '-v2.exe')
    for name, p in case.get('pkgs', {}).items():
        exes[name] = build(ctx, p, '%s-%s.exe' % (case['id'], name))
    # The case's own folder exists, as the folders above an installation do.
    os.makedirs(ctx.lin('{R}'), exist_ok=True)
    base = snapshot(ctx)
    planted, keys = [], []
    for item in case.get('plant', ()):
        kind = item[0]
        path = ctx.lin(item[1]) if kind != 'reg' else None
        if path:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == 'file':
            with open(path, 'wb') as f:
                f.write(cp936(ctx, item[2]))
        elif kind == 'dir':
            os.makedirs(path, exist_ok=True)
        elif kind == 'symlink':
            os.symlink(ctx.lin(item[2]), path)
        elif kind == 'hardlink':
            os.link(ctx.lin(item[2]), path)
        if kind == 'reg':
            keys.append(ctx.sub(item[1]))
            for name, value in item[2].items():
                ctx.wine('reg', 'add', keys[-1], '/v', name, '/d', ctx.sub(value), '/f')
        else:
            planted.append(path)
    before = snapshot(ctx)
    problems = []
    for n, step in enumerate(case['steps']):
        log = ctx.sub(step.get('log') or 'C:\\logs\\%s-%d.log' % (case['id'], n))
        if step['do'] == 'tamper':
            for p in step['fn'](ctx) or []:
                planted.append(p)
                while p != ctx.drive and p not in before:
                    before[p] = entry(p)
                    p = os.path.dirname(p)
            continue
        if step['do'] == 'setup':
            args = [exes[step['exe']], '/S', '/LOG=' + log] + step['args']
            if step['dir'] is not None:
                args.append('/D=' + ctx.sub(step['dir']))
        elif step['do'] == 'uninstall':
            exe = ctx.sub(step['dir']) + '\\卸载.exe'
            if step['optional'] and not os.path.isfile(ctx.lin(exe)):
                continue
            args = [exe, '/S', '/LOG=' + log]
        else:
            args = [exes['main']] + [ctx.sub(a) for a in step['args']]
        welcome = '^欢迎使用' + ctx.sub(case['pkg']['product']) if step['do'] == 'wizard' else None
        code, waits = run(ctx, args, step.get('seconds'), welcome)
        problems += waits
        allowed = step['codes'].split('|')
        if step['codes'] and str(code) not in allowed:
            problems.append('step %d (%s): exit code %s, expected %s' % (n, ' '.join(args[:1] + args[2:]), code,
                                                                       ' or '.join(allowed)))
        lin_log = ctx.lin(log)
        if os.path.isfile(lin_log):
            shutil.copy(lin_log, os.path.join(out, os.path.basename(lin_log)))
        if not step.get('log'):  # (a log named elsewhere may be refused, the file there no log)
            problems += check_log(read_log(lin_log), code, 'step %d' % n, (3, 4) if step['do'] == 'setup' else ())
    after = snapshot(ctx)
    allowed = [ctx.lin(a) for a in case.get('allow', DEFAULT_ALLOW)]
    problems += compare(ctx, before, after, allowed)
    may_go = {ctx.lin(p) for p in case.get('may_go', ())}
    for p in planted:
        if p not in may_go and p not in after:
            problems.append('the user\'s %s is gone' % ctx.win(p))
    for p in case.get('keep', ()):
        if not os.path.lexists(ctx.lin(p)):
            problems.append('%s is gone' % ctx.sub(p))
    for p in case.get('gone', ()):
        if os.path.lexists(ctx.lin(p)):
            left = os.listdir(ctx.lin(p)) if os.path.isdir(ctx.lin(p)) else ''
            problems.append('%s is left %s' % (ctx.sub(p), left))
    for key in keys:
        if ctx.wine('reg', 'query', key).returncode:
            problems.append('the registry key %s is gone' % key)
        ctx.wine('reg', 'delete', key, '/f')
    for fn in case.get('check', ()):
        problems += fn(ctx)
    remove_new(ctx, base)
    return problems


def main():
    ap = argparse.ArgumentParser()
    for a in ('make', 'stub', 'uninstaller', 'out', 'wine', 'user_dir'):
        ap.add_argument('--' + a.replace('_', '-'))
    ap.add_argument('--time-scale', type=int, default=1)
    ap.add_argument('--run-pending', action='store_true', help='run the pending cases too')
    ap.add_argument('--anything-to-run', action='store_true',
                    help='exit 0 if a selected case would run, 1 (with the pending lines) if none')
    ap.add_argument('cases', nargs='*', help='ids of the cases to run (default: all)')
    opts = ap.parse_args()
    ids = [c['id'] for c in CASES]
    assert len(set(ids)) == len(ids), 'two cases with one id'
    unknown = [c for c in opts.cases if c not in ids]
    if unknown:
        print('unknown cases: ' + ' '.join(unknown))
        return 2
    chosen = [c for c in CASES if not opts.cases or c['id'] in opts.cases]
    if opts.anything_to_run:
        if opts.run_pending or any(not c.get('pending') for c in chosen):
            return 0
        for c in chosen:
            print('pending (%s): %s %s' % (c['pending'], c['id'], c['what']))
        return 1
    if not all((opts.make, opts.stub, opts.uninstaller, opts.out, opts.wine, opts.user_dir)):
        ap.error('--make, --stub, --uninstaller, --out, --wine and --user-dir are needed')
    failed, pending_failed = [], []
    for case in chosen:
        pending = case.get('pending', '')
        if pending and not opts.run_pending:
            print('pending (%s): %s %s' % (pending, case['id'], case['what']))
            continue
        t = time.time()
        note_step('case %s: %s' % (case['id'], case['what']))
        problems = run_case(opts, case)
        label = '%s %s (%.0f s)' % (case['id'], case['what'], time.time() - t)
        if not problems:
            print('ok: ' + label + (' [pending %s: passes]' % pending if pending else ''))
            continue
        print(('FAIL (pending %s): ' % pending if pending else 'FAIL: ') + label)
        for p in problems:
            print('    ' + p)
        (pending_failed if pending else failed).append(case['id'])
        sys.stdout.flush()
    if pending_failed:
        print('pending cases failing: ' + ' '.join(pending_failed))
    if failed:
        print('FAILED: ' + ' '.join(failed))
        return 1
    print('PASS')
    return 0


if __name__ == '__main__':
    sys.exit(main())
