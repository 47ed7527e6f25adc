// The chat list in order: pinned chats on top, then the rest by day (오늘, 어제, 지난 7일,
// 지난 30일, then month by month); the trash at the bottom with its count, and for a few
// seconds after a delete the bar that undoes it.
  var kUndoSeconds = 8;

  // Local day number of a "yyyymmddhhnnss" stamp (NaN when it is none).
  function stampDate(stamp) {
    var m = /^(\d{4})(\d{2})(\d{2})/.exec(stamp || '');
    return m ? new Date(+m[1], +m[2] - 1, +m[3]) : null;
  }
  function dayNumber(date) {
    return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86400000);
  }
  // The group a chat of that time stands in, seen from today. A chat without a time yet is one
  // just saved: today's.
  function historyGroup(stamp, today) {
    var date = stampDate(stamp);
    if (!date) return '오늘';
    var days = dayNumber(today) - dayNumber(date);
    if (days <= 0) return '오늘';
    if (days === 1) return '어제';
    if (days <= 7) return '지난 7일';
    if (days <= 30) return '지난 30일';
    return date.getFullYear() + '년 ' + (date.getMonth() + 1) + '월';
  }
  // The list's rows in order: {item, group}, group set on the first chat of each group. Newest
  // first inside each group; chats of one time keep the engine's order.
  function historyRows(items, today) {
    today = today || new Date();
    var order = items.map(function (item, at) { return { item: item, at: at }; });
    order.sort(function (a, b) {
      if (a.item.pinned !== b.item.pinned) return a.item.pinned ? -1 : 1;
      var ta = a.item.modified || '99999999999999', tb = b.item.modified || '99999999999999';
      if (ta !== tb) return ta < tb ? 1 : -1;
      return a.at - b.at;
    });
    var rows = [];
    var last = null;
    order.forEach(function (o) {
      var group = o.item.pinned ? '고정됨' : historyGroup(o.item.modified, today);
      rows.push(group !== last ? { item: o.item, group: group } : { item: o.item });
      last = group;
    });
    return rows;
  }
  window.servedHistoryRows = historyRows;

  handlers.historyInfo = function (m) {
    historyItems.forEach(function (i) {
      if (i.file !== m.file) return;
      i.modified = m.modified || '';
      i.pinned = !!m.pinned;
    });
    drawHistory();
  };

  // The trash: a row at the bottom of the sidebar, and its list above it when opened.
  var trashItems = [];
  var trashButton = element('button', 'served-trash');
  trashButton.type = 'button';
  side.appendChild(trashButton);
  var trashPanel = null;
  function trashText() { return '휴지통 (' + trashItems.length + ')'; }
  function closeTrash() {
    if (!trashPanel) return false;
    trashPanel.remove();
    trashPanel = null;
    return true;
  }
  function shownDate(stamp) {
    var m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(stamp || '');
    return m ? m[1] + '-' + m[2] + '-' + m[3] + ' ' + m[4] + ':' + m[5] : '';
  }
  function openTrash() {
    closeTrash();
    trashPanel = element('div', 'served-trash-panel');
    trashPanel.className = 'served-menu';
    trashPanel.setAttribute('role', 'dialog');
    trashPanel.setAttribute('aria-label', '휴지통');
    var head = element('div', null, '휴지통 · 삭제한 채팅은 30일 동안 보관됩니다.');
    head.className = 'head';
    trashPanel.appendChild(head);
    if (!trashItems.length) trashPanel.appendChild(element('div', null, '휴지통이 비어 있습니다.')).className = 'empty';
    var list = element('ul');
    trashItems.forEach(function (t) {
      var li = element('li');
      li.setAttribute('data-file', t.file);
      var text = element('div');
      text.className = 'what';
      var name = element('div', null, t.title);
      name.className = 'name';
      name.title = t.title;
      text.appendChild(name);
      text.appendChild(element('div', null, shownDate(t.deleted) + ' 삭제')).className = 'when';
      var restore = element('button', null, '복원');
      restore.type = 'button';
      restore.className = 'restore';
      restore.onclick = function () { send('restoreChat', { file: t.file }); };
      li.appendChild(text);
      li.appendChild(restore);
      list.appendChild(li);
    });
    trashPanel.appendChild(list);
    if (trashItems.length) {
      trashPanel.appendChild(element('hr'));
      var empty = element('button', null, '휴지통 비우기');
      empty.type = 'button';
      empty.className = 'empty-trash';
      // The engine asks once before anything goes for good.
      empty.onclick = function () { closeTrash(); send('emptyTrash'); };
      trashPanel.appendChild(empty);
    }
    trashPanel.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeTrash();
        trashButton.focus();
      }
    });
    document.documentElement.appendChild(trashPanel);
    var box = trashButton.getBoundingClientRect();
    trashPanel.style.left = box.left + 'px';
    trashPanel.style.width = Math.max(box.width, 240) + 'px';
    trashPanel.style.top = Math.max(0, box.top - trashPanel.offsetHeight - 4) + 'px';
    var first = trashPanel.querySelector('button');
    if (first) first.focus();
  }
  trashButton.onclick = function () { if (!closeTrash()) openTrash(); };
  document.addEventListener('mousedown', function (e) {
    if (trashPanel && !trashPanel.contains(e.target) && e.target !== trashButton) closeTrash();
  }, true);
  function drawTrashButton() {
    trashButton.textContent = '🗑 ' + trashText();
    trashButton.setAttribute('data-count', String(trashItems.length));
  }
  handlers.trash = function (m) {
    trashItems = (m.items || []).map(function (t) {
      return { file: t.file, title: t.title, deleted: t.deleted };
    });
    drawTrashButton();
    if (trashPanel) openTrash();
  };
  drawTrashButton();

  // After a delete, a bar that brings the chat back where it was.
  var undoBar = element('div', 'served-undo');
  undoBar.setAttribute('role', 'status');
  undoBar.hidden = true;
  document.documentElement.appendChild(undoBar);
  var undoTimer = null;
  handlers.chatTrashed = function (m) {
    undoBar.textContent = '';
    undoBar.appendChild(element('span', null, '삭제했습니다 · '));
    var undo = element('button', null, '되돌리기');
    undo.type = 'button';
    undo.onclick = function () {
      hideUndo();
      send('restoreChat', { file: m.file });
    };
    undoBar.appendChild(undo);
    undoBar.setAttribute('data-file', m.file);
    undoBar.hidden = false;
    clearTimeout(undoTimer);
    undoTimer = setTimeout(hideUndo, kUndoSeconds * 1000);
  };
  function hideUndo() {
    clearTimeout(undoTimer);
    undoBar.hidden = true;
  }

  var sidebarStyle = element('style');
  sidebarStyle.textContent = [
    '#served-history li{position:relative}',
    '#served-history li[data-group]{margin-top:24px}',
    '#served-history li[data-group]:first-child{margin-top:18px}',
    '#served-history li[data-group]::before{content:attr(data-group);position:absolute;left:4px;top:-18px;font-size:11px;font-weight:bold;color:#6E6E73;pointer-events:none}',
    '#served-history li[data-pinned] span::before{content:"\\1F4CC  "}',
    '#served-trash{flex:none;height:28px;text-align:left;border:0;background:none;font-size:13px;color:inherit;padding:0 4px;border-radius:4px;cursor:pointer}',
    '#served-trash:hover,#served-trash:focus{background:rgba(0,0,0,.06);outline:none}',
    '#served-trash-panel{padding:6px 0;max-height:60vh;overflow-y:auto}',
    '#served-trash-panel .head,#served-trash-panel .empty{padding:4px 12px;font-size:12px;color:#6E6E73}',
    '#served-trash-panel ul{list-style:none;margin:0;padding:0}',
    '#served-trash-panel li{display:flex;align-items:center;gap:6px;padding:3px 8px 3px 12px}',
    '#served-trash-panel .what{flex:1;min-width:0}',
    '#served-trash-panel .name{overflow:hidden;white-space:nowrap;text-overflow:ellipsis;font-size:13px}',
    '#served-trash-panel .when{font-size:11px;color:#6E6E73}',
    '#served-trash-panel button.restore{display:inline-block;width:auto;flex:none;padding:2px 8px;border:1px solid #aaa;border-radius:4px;font-size:12px}',
    '#served-undo{position:fixed;left:50%;bottom:100px;transform:translateX(-50%);background:#323236;color:#fff;padding:8px 14px;border-radius:8px;font-family:Arial,sans-serif;font-size:13px;z-index:16;box-shadow:0 2px 8px rgba(0,0,0,.3)}',
    '#served-undo[hidden]{display:none}',
    '#served-undo button{border:0;background:none;color:#8AB4FF;font-weight:bold;font-size:13px;cursor:pointer;padding:0 2px}',
    'html.theme-dark #served-history li[data-group]::before,html.theme-dark #served-trash-panel .head,html.theme-dark #served-trash-panel .when,html.theme-dark #served-trash-panel .empty{color:#AEAEB2}',
    'html.theme-dark #served-trash:hover,html.theme-dark #served-trash:focus{background:rgba(255,255,255,.08)}',
    'html.theme-dark #served-undo{background:#E5E5EA;color:#1C1C1E}',
    'html.theme-dark #served-undo button{color:#0A4FCC}'
  ].join('\n');
  document.head.appendChild(sidebarStyle);
