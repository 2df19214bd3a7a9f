#!/usr/bin/python3
# Writes the binary fixtures of the importer tests (small images and archives) from the text
# fixtures beside this script. Run it again after changing those; its output is committed.
import io, os, struct, zipfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))

def png(width, height, rgb):
    raw = b''.join(b'\0' + bytes(rgb) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

def write(path, data):
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f:
        f.write(data)

def fixed(name):
    info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 10, 20, 30))
    info.compress_type = zipfile.ZIP_DEFLATED
    return info

write('markdown/notes/images/pic.png', png(2, 2, (200, 30, 30)))
write('html/checklist_files/photo.png', png(3, 1, (30, 200, 30)))

# A page-exporter archive: one top folder, page ids on files and folders, a database as CSV,
# pages at the top level, an HTML page with a property table, and an image under a page folder.
PID = ['0123456789abcdef0123456789abcdef', '89abcdef0123456789abcdef01234567',
       'fedcba9876543210fedcba9876543210', '00112233445566778899aabbccddeeff']
notion = io.BytesIO()
with zipfile.ZipFile(notion, 'w') as z:
    top = 'Export-6b1e/'
    z.writestr(fixed(top + 'Welcome %s.md' % PID[2]), '# Welcome\n\nStart here.\n')
    z.writestr(fixed(top + 'Projects %s.md' % PID[0]), '# Projects\n\nAll projects.\n')
    z.writestr(fixed(top + 'Projects %s/Roadmap %s.md' % (PID[0], PID[1])),
               '# Roadmap\n\nStatus: Active\n\n![chart](Roadmap%%20%s/chart.png)\n\n- [x] plan\n- [ ] ship\n' % PID[1])
    z.writestr(fixed(top + 'Projects %s/Roadmap %s/chart.png' % (PID[0], PID[1])), png(4, 4, (30, 30, 200)))
    z.writestr(fixed(top + 'Projects %s/Tasks %s.csv' % (PID[0], PID[3])), 'Name,Status\nShip,Done\n')
    z.writestr(fixed(top + 'Projects %s/Meeting notes %s.html' % (PID[0], PID[3])),
               '<html><head><title>Meeting notes</title></head><body><article>'
               '<header><h1 class="page-title">Meeting notes</h1>'
               '<table class="properties"><tr><th>Date</th><td>May 1</td></tr></table></header>'
               '<div class="page-body"><p>Agreed on <strong>dates</strong>.</p></div></article></body></html>')
    z.writestr(fixed('__MACOSX/' + top + '._Welcome.md'), 'resource fork')
write('notion/export.zip', notion.getvalue())

# A Takeout archive: Keep notes as JSON with HTML copies beside them, an attachment, a trashed
# note, and a labels file.
keep = io.BytesIO()
with zipfile.ZipFile(keep, 'w') as z:
    for name in sorted(os.listdir(os.path.join(HERE, 'keep'))):
        with open(os.path.join(HERE, 'keep', name), 'rb') as f:
            z.writestr(fixed('Takeout/Keep/' + name), f.read())
    z.writestr(fixed('Takeout/Keep/photo.jpg'), b'\xff\xd8\xff\xe0' + b'JFIF-fixture' * 4)
write('keep.zip', keep.getvalue())

# Archives inside archives: a Markdown note two levels down and a ZIP three levels down.
def zipped(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in members:
            z.writestr(fixed(name), data)
    return out.getvalue()
level3 = zipped([('deepest.md', '# Too deep\n')])
level2 = zipped([('Inner/second.md', '# Second\n'), ('third.zip', level3)])
write('nested.zip', zipped([('first.md', '# First\n'), ('more/second.zip', level2), ('.hidden.md', 'x')]))

# An export with an image shown twice, a PDF, to-dos, a code block, a table, a highlight, a
# link and a media reference whose resource is missing; then a note of plain text.
import base64, hashlib
photo = png(5, 3, (250, 200, 0))
pdf = b'%PDF-1.4\n% fixture\n'
photo_hash = hashlib.md5(photo).hexdigest()
pdf_hash = hashlib.md5(pdf).hexdigest()
enml = '''<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">
<en-note><div>Trip <b>plan</b> &amp; <span style="--en-highlight:yellow;background-color: rgb(255, 250, 165);">budget</span></div>
<div><en-todo checked="true"/>Book flights</div><div><en-todo/>Pack <i>light</i></div>
<div><en-media hash="%s" type="image/png"/></div>
<en-media hash="%s" type="application/pdf" />
<en-media hash="ffffffffffffffffffffffffffffffff" type="image/png"/>
<div style="-en-codeblock:true;"><div>let x = 1;</div><div><br/></div><div>x &lt; 2</div></div>
<table><tr><th>Day</th><th>City</th></tr><tr><td>Mon</td><td> Oslo </td></tr><tr><td></td><td></td></tr></table>
<div>See <a href="https://example.com/trip">the site</a> and <a href="javascript:alert(1)">this</a>.</div>
<ul><li>one</li><li>two</li></ul>
</en-note>''' % (photo_hash, pdf_hash)
enex = '''<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">
<en-export export-date="20240501T102030Z" application="Fixture" version="1.0">
<note><title>Trip to Oslo</title><content><![CDATA[%s]]></content>
<created>20240301T081500Z</created><updated>20240302T090000Z</updated>
<tag>travel</tag><tag>#2024</tag><tag>travel</tag>
<note-attributes><source-url>https://example.com/origin</source-url></note-attributes>
<resource><data encoding="base64">%s</data><mime>image/png</mime><resource-attributes><file-name>sunrise.png</file-name></resource-attributes></resource>
<resource><data encoding="base64">%s</data><mime>application/pdf</mime><resource-attributes><file-name>ticket.pdf</file-name></resource-attributes></resource>
</note>
<note><title>  Plain  </title><content><![CDATA[<en-note>Just text<br/>on two lines</en-note>]]></content><created>not a date</created></note>
</en-export>
''' % (enml, '\n'.join(base64.encodebytes(photo).decode().splitlines()), base64.b64encode(pdf).decode())
write('evernote/Travel.enex', enex.encode())
