// Spanish. A key missing here falls back to English.
import type { Dictionary } from './dictionary';

export const es: Dictionary = {
  'acct.settings': 'Ajustes',
  'acct.signIn': 'Inicia sesión para sincronizar',
  'acct.signOut': 'Cerrar sesión',

  'auth.local': 'Usar sin cuenta',
  'auth.notConfigured': 'La sincronización aún no está disponible en esta instalación, así que las notas se guardan solo en este navegador.',
  'auth.sub': 'Notas privadas, cifradas en tu dispositivo y sincronizadas en todas partes.',
  'auth.title': 'Inicia sesión en {app}',

  'boot.failed': 'No se pudieron abrir tus notas: {error}',
  'boot.offline': 'Conéctate a internet una vez para terminar de configurar este dispositivo.',
  'boot.retry': 'Reintentar',

  'empty.backAll': 'Volver a todas las notas',
  'empty.noMatch': 'Nada coincide con «{q}»',
  'empty.noMatchTitle': 'No hay notas que coincidan',
  'empty.none': 'Aún no hay notas aquí',
  'empty.noneHint': 'Escribe algo: se guarda mientras escribes.',
  'empty.notebookHint': 'Las notas que crees aquí se guardan en esta libreta.',
  'empty.notebookTitle': 'Esta libreta está vacía',
  'empty.readOnly': 'Solo tienes acceso de lectura a este espacio de trabajo.',
  'empty.select': 'Selecciona una nota o pulsa {key}',
  'empty.trash': 'La papelera está vacía',
  'empty.trashHint': 'Las notas eliminadas se quedan aquí 30 días y después desaparecen.',
  'empty.welcomeBody': 'Las notas se guardan primero en este dispositivo, así que todo funciona sin conexión.',
  'empty.welcomeTitle': 'Te damos la bienvenida a {app}',
  'empty.write': 'Escribir una nota',

  'lang.label': 'Idioma',

  'list.clearSearch': 'Borrar búsqueda',
  'list.count': { one: '{n} nota', other: '{n} notas' },
  'list.emptiedTrash': 'Papelera vaciada',
  'list.emptyTrash': 'Vaciar papelera',
  'list.emptyTrashConfirm': '¿Eliminar para siempre todo lo que hay en la papelera? No se puede deshacer.',
  'list.othersSec': 'Notas',
  'list.pinnedSec': 'Fijadas',
  'list.results': 'Resultados de la búsqueda',
  'list.search': 'Buscar notas, etiquetas, listas…',

  'lock.errGeneric': 'Algo salió mal: {msg}',
  'lock.lockedNote': 'Nota bloqueada',
  'lock.nbEncryptedLabel': 'Libreta cifrada',

  'menu.deleted': 'Eliminado para siempre',

  'nav.all': 'Todas las notas',
  'nav.archive': 'Archivo',
  'nav.calendar': 'Calendario',
  'nav.newNotebook': 'Nueva libreta',
  'nav.notebookName': 'Nombre de la libreta',
  'nav.notebooks': 'Libretas',
  'nav.notebooksEmpty': 'Agrupa tus notas en libretas',
  'nav.pinned': 'Fijadas',
  'nav.tags': 'Etiquetas',
  'nav.tagsEmpty': 'Las etiquetas aparecen aquí',
  'nav.tasks': 'Tareas pendientes',
  'nav.trash': 'Papelera',

  'nb.deleteForeverConfirm': '¿Eliminar «{name}» y sus notas para siempre? No se puede deshacer.',
  'nb.inTrash': 'Libreta en la papelera',
  'nb.restored': 'Libreta restaurada',

  'note.deleteForever': 'Eliminar para siempre',
  'note.new': 'Nueva nota',
  'note.notSynced': 'Aún sin sincronizar',
  'note.restore': 'Restaurar',
  'note.title': 'Título',
  'note.untitled': 'Sin título',

  'role.viewer': 'Solo lectura',

  'theme.dark': 'Oscuro',
  'theme.label': 'Tema',
  'theme.light': 'Claro',
  'theme.system': 'Sistema',

  'time.justNow': 'ahora mismo',
};
